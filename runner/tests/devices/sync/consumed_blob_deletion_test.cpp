/*
 * Checks that the blob behind a finished job is deleted from the relay: the request that is sent,
 * the cases where none goes out, and the path from a running job to the deletion. The first two
 * tests run the deletion coroutine to its end on the fixture's loop. The last one only starts a
 * job, so it has to keep turning the loop until the relay has seen the deletion.
 */
#include "runner/src/devices/sync/consumed_blob_deletion.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using testing::FakeReply;

struct ConsumedBlobTest : testing_support::SyncSetup, ::testing::Test {
  void remove(std::string id) { loop.run(delete_consumed_job_blob(f.shared_app(), std::move(id))); }
};

TEST_F(ConsumedBlobTest, DeletesTheBlobWithTheBearerToken) {
  give_machine(true);
  register_on_relay();
  relay.put_blob("job", "AAAA", own_id());
  testing::LogCapture capture("zelto::sync=trace");
  remove("blob-1");
  EXPECT_EQ(relay.deleted_blobs(), (std::vector<std::string>{"blob-1"}));
  const auto request = relay.requests().back();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.target, "/v1/blobs/blob-1");
  EXPECT_EQ(testing::header_value(request, "authorization"), "Bearer " + relay.tokens().back());
  EXPECT_TRUE(capture.lines().empty());

  // Gone already: one debug line, no retry.
  const std::size_t before = relay.request_count();
  remove("blob-1");
  // One more request in all means that the second call neither retried nor signed in again.
  EXPECT_EQ(relay.request_count(), before + 1);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("DEBUG deleting consumed job blob error=blob not found id=blob-1"), std::string::npos)
      << lines[0];
}

TEST_F(ConsumedBlobTest, NothingWithoutRelayMachineOrToken) {
  testing::LogCapture capture("zelto::sync=trace");
  remove("blob-1");  // no machine record
  give_machine(true);
  f.set_variable("ZELTO_RELAY_URL", std::nullopt);
  remove("blob-1");  // no relay URL
  EXPECT_EQ(relay.request_count(), 0u);
  f.set_variable("ZELTO_RELAY_URL", relay.url());
  remove("blob-1");  // the relay does not know the machine: no token
  // The single request is the refused attempt to get a token; no DELETE follows it.
  EXPECT_EQ(relay.request_count(), 1u);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ConsumedBlobTest, AFinishedRelayedJobDeletesItsBlob) {
  // The services are set before the app is opened again, so the job below runs with the relay
  // deletion in place.
  f.customize_services([](app::AppServices& services) { services.job_blobs = std::make_unique<RelayConsumedJobBlobs>(); });
  f.open();
  give_machine(true);
  register_on_relay();
  roster::Bot bot = testing::AppFixture::sample_bot("b1");
  bot.runner_id = *identity::this_device_id(f.app());
  f.add_bot(bot);
  f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  f.turns().set_turn_body([](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<jobs::JobOutcome> {
    co_return jobs::JobOutcome::pass;
  });
  relay.put_blob("job", "AAAA", own_id());

  loop.run(jobs::start_local_job(f.shared_app(), jobs::new_turn_job(f.app(), "c1", "b1", "m1"), "blob-1"));
  // The deletion talks to the relay's thread: run the loop until it is done.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The time limit turns a deletion that never comes into a failed expectation instead of a hang.
  while (relay.deleted_blobs().empty() && std::chrono::steady_clock::now() < give_up) {
    loop.run_until_idle();
    std::this_thread::yield();
  }
  EXPECT_EQ(relay.deleted_blobs(), (std::vector<std::string>{"blob-1"}));
}

}  // namespace
}  // namespace zelto::sync
