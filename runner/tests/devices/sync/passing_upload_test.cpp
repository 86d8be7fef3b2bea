#include "runner/src/devices/sync/passing_upload.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;

FakeReply never_answered() {
  FakeReply reply;
  reply.stall_before_head = true;
  return reply;
}

FakeReply busy() {
  return FakeReply::with_body(429, R"({"error":"busy"})", {{"content-type", "application/json"}});
}

struct PassingUploadTest : testing_support::SyncSetup, ::testing::Test {
  Notify stop;
  std::optional<relay::RelayStatus> ended;

  PassingUploadTest() {
    give_machine(true);
    (void)sign_in();
  }

  std::string queue_blob(std::size_t size, std::uint8_t fill = 7) {
    const Result<std::string> id =
        relay_link::queue_passing_envelope(f.app(), "request", "dev-b", std::vector<std::uint8_t>(size, fill));
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : std::string();
  }

  // The uploader on the test's loop until the test stops it or it ends.
  void start() {
    spawn_detached(loop.executor(), [](PassingUploadTest& test) -> Task<void> {
      Task<relay::RelayStatus> uploads =
          upload_passing_blobs(test.f.shared_app(), test.relay.url(), test.machine.secret_text());
      Task<void> stopped = test.stop.wait_unless(test.stop.generation());
      auto first = co_await race(std::move(uploads), std::move(stopped));
      test.ended = first.index() == 0 ? std::optional(std::move(std::get<0>(first))) : std::nullopt;
    }(*this));
  }

  // Runs the loop in real time, and the App's clock over each busy pause,
  // until `done` holds (false after 10 s). Only pauses are skipped: a
  // request's own time limit on the same clock must not pass while its
  // answer is still on the way in real time (the upload would be retried,
  // and a blob the relay took would come back to memory).
  bool run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      loop.run_until_idle();
      if (done()) return true;
      if (auto next = f.clock().next_deadline(); next && *next <= f.clock().now() + busy_relay_pause) {
        f.clock().advance_to(*next);
        continue;
      }
      loop.context().restart();
      loop.context().run_one_for(10ms);
    }
    return done();
  }

  // The loop in real time for a moment: what was going to start has.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) {
      loop.context().restart();
      loop.context().run_one_for(10ms);
    }
  }

  std::size_t waiting() {
    return f.app().relay_link.passing.with_lock([](const relay_link::PassingBlobs& p) { return p.entries.size(); });
  }

  std::size_t puts() {
    std::size_t count = 0;
    for (const testing::RecordedRequest& request : relay.requests()) count += request.method == "PUT" ? 1 : 0;
    return count;
  }

  // The ids of the blobs waiting in memory, taken out.
  std::set<std::string> take_waiting() {
    std::set<std::string> ids;
    while (std::optional<store::OutboxEntry> entry = relay_link::take_passing_blob(f.app())) ids.insert(entry->id);
    return ids;
  }
};

// Several blobs go up at once, as many as the count allows and as their
// bytes allow together (one larger than that alone); stopping the uploader
// puts every blob in flight back in memory.
TEST_F(PassingUploadTest, UploadsGoAtOnceWithinTheirCountAndBytes) {
  struct Case {
    std::size_t blobs;
    std::size_t bytes;
    std::size_t at_once;
  };
  const Case cases[] = {
      {6, 100, passing_uploads_in_flight},
      {4, 3 * 1024 * 1024, 2},
      {3, passing_upload_bytes_in_flight + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blobs);
    for (std::size_t i = 0; i < c.at_once; ++i) relay.script("PUT /v1/blobs", never_answered());
    std::set<std::string> queued;
    for (std::size_t i = 0; i < c.blobs; ++i) queued.insert(queue_blob(c.bytes));
    const std::size_t before = puts();
    start();
    ASSERT_TRUE(run_until([&] { return puts() - before >= c.at_once; }));
    // Nothing frees a place, so no other upload starts.
    settle();
    EXPECT_EQ(puts() - before, c.at_once);
    stop.wake();
    ASSERT_TRUE(run_until([&] { return waiting() == c.blobs; }));
    EXPECT_FALSE(ended.has_value());
    EXPECT_EQ(take_waiting(), queued);
    EXPECT_TRUE(relay.blobs().empty());
  }
}

// An unreachable relay ends the uploader with its error, every blob kept in
// memory for the next session; a busy one gets the blob again after the
// pause, and takes it. The unreachable one comes first: stopping an uploader
// while an answer is still on its way keeps that blob in memory, as it must
// (the relay may not have it), so nothing may be checked after a stop.
TEST_F(PassingUploadTest, ABlobStaysInMemoryUntilTheRelayTakesIt) {
  const std::string first = queue_blob(10, 1);
  const std::string second = queue_blob(10, 2);
  spawn_detached(loop.executor(), [](PassingUploadTest& test) -> Task<void> {
    test.ended = co_await upload_passing_blobs(test.f.shared_app(), "http://127.0.0.1:1", test.machine.secret_text());
  }(*this));
  ASSERT_TRUE(run_until([&] { return ended.has_value() && waiting() == 2; }));
  ASSERT_FALSE(ended->ok());
  EXPECT_FALSE(ended->error().status.has_value());
  EXPECT_EQ(take_waiting(), (std::set<std::string>{first, second}));
  ended.reset();

  relay.script("PUT /v1/blobs", busy());
  const std::string third = queue_blob(10, 3);
  const std::string fourth = queue_blob(10, 4);
  start();
  // The fake relay records a request after it has answered it (and kept
  // its blob), so both are waited for.
  ASSERT_TRUE(run_until([&] { return relay.blobs().size() == 2 && puts() >= 3; }));
  std::set<std::string> stored;
  for (const roster::BlobIn& blob : relay.blobs()) stored.insert(blob.id);
  EXPECT_EQ(stored, (std::set<std::string>{third, fourth}));
  EXPECT_EQ(puts(), 3u);
  EXPECT_FALSE(relay_link::passing_blobs_waiting(f.app()));
  stop.wake();
  loop.run_until_idle();
  EXPECT_FALSE(ended.has_value());
}

}  // namespace
}  // namespace zelto::sync
