/*
 * Follows a request on the asking Device from the call to its end: refused up front, or sealed and
 * queued for the Runner, then finished by an answer, the time limit or a failed write. A
 * DevicePair's peer plays the Runner. Where an answer is wanted, the call is started on the test
 * loop and run until it waits, the queued blob is opened to learn the request id, and a response
 * under that id is handed in. Joining the call gives its outcome as text, and the pending count
 * shows whether a waiter was left behind.
 */
#include "runner/src/devices/requests/send_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/text_patterns.hpp"
#include "runner/src/devices/requests/pending_requests.hpp"
#include "runner/src/devices/requests/request_check.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/tests/support/device_pair.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::requests {
namespace {

using testing::DevicePair;

// Calls given this limit end by an answer, a refusal or an error, so no test waits it out; the
// timeout test uses runner_request_limit instead.
constexpr std::chrono::seconds limit{20};

// The "(ok) " prefix keeps a result apart from an error with the same words, so one string
// comparison checks both which way the call ended and what it carried.
std::string outcome_text(const Result<json::Value>& result) {
  return result.ok() ? "(ok) " + json::write_compact(*result) : result.error().message();
}

// The call's outcome as text, so that a started call can be joined.
Task<std::string> outcome_of(Task<Result<json::Value>> call) { co_return outcome_text(co_await std::move(call)); }

// Not a coroutine itself: it builds the call to the peer and hands back the task, which the test
// starts or runs on the loop.
Task<std::string> ask(DevicePair& t, json::Value body = json::Value(), std::chrono::seconds wait = limit) {
  return outcome_of(send_request_to_runner(t.f.app(), t.peer_id(), "memory.read", std::move(body), wait));
}

// Each refusal comes before anything is signed, sealed, queued or waited for.
TEST(SendRequest, RefusalsLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::function<void(DevicePair&)> prepare;
    std::string runner;  // empty: the peer
    // Empty: the sealer's own message for the same key, looked up in the loop below.
    std::string error;
  };
  const auto without_relay = [](DevicePair& t) { t.f.set_variable("ZELTO_RELAY_URL", std::nullopt); };
  const auto without_box_key = [](DevicePair& t) {
    roster::Device device = t.peer_device();
    device.box_pubkey.clear();
    t.replace_peer(device);
  };
  const Case cases[] = {
      {"no such Device", [](DevicePair&) {}, "nobody", "That bot is assigned to a Runner this Device does not know yet."},
      {"no box key", without_box_key, "", "Rig has not shared its key yet."},
      {"no box key and no relay",
       [&](DevicePair& t) {
         // Two reasons to refuse at once. The expected text names the key, which fixes the order:
         // the box key is checked before the relay.
         without_box_key(t);
         without_relay(t);
       },
       "", "Rig has not shared its key yet."},
      {"no relay", without_relay, "", "No relay is configured, so this Device cannot reach Rig."},
      {"offline", [](DevicePair& t) { t.set_peer_online(false); }, "", "Rig is offline."},
      {"no machine record",
       [](DevicePair& t) {
         t.f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& m) { m.reset(); });
       },
       "", "This Device has no keys yet."},
      {"undecodable secret",
       [](DevicePair& t) {
         // The record stays but its secret does not decode, and the caller must see the same text
         // as with no record at all.
         t.f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& m) { m->machine_secret = "!!"; });
       },
       "", "This Device has no keys yet."},
      {"box key that does not seal",
       [](DevicePair& t) {
         roster::Device device = t.peer_device();
         // Not empty, so the refusal has to come from sealing itself and not from the check for a
         // missing key.
         device.box_pubkey = "c2hvcnQ";
         t.replace_peer(device);
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each case, since prepare changes the app's state for good.
    DevicePair t;
    c.prepare(t);
    std::string expected = c.error;
    if (expected.empty()) expected = identity::sealer(t.f.app()).seal_box("c2hvcnQ", "x").error().message();
    const std::string runner = c.runner.empty() ? t.peer_id() : c.runner;
    EXPECT_EQ(t.loop.run(outcome_of(send_request_to_runner(t.f.app(), runner, "memory.read", json::Value(), limit))),
              expected);
    EXPECT_TRUE(t.take_outbox().empty());
    EXPECT_EQ(pending_request_count(t.f.app()), 0u);
  }
}

TEST(SendRequest, TheQueuedRequestOpensForTheRunnerAndItsAnswerIsTheResult) {
  DevicePair t;
  // A wall time with a fraction of a second.
  t.f.clock().set_since_epoch(std::chrono::milliseconds(1'700'000'123'456));
  const json::Value body = json::parse(R"({"z":1.0,"y":[true,null],"a":"text"})").value();
  auto asking = t.loop.start(ask(t, body));
  t.loop.run_until_idle();

  const auto queued = t.take_outbox();
  ASSERT_EQ(queued.size(), 1u);
  const store::OutboxEntry& entry = queued[0];
  EXPECT_EQ(entry.kind, "request");
  EXPECT_EQ(entry.recipient, std::optional<std::string>(t.peer_id()));
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(testing::matches_whole(entry.id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << entry.id;
  EXPECT_FALSE(entry.slot_name);
  EXPECT_FALSE(entry.group_name);

  const roster::Request request = t.open_request(entry);
  // This id travels inside the sealed request and is separate from the outbox entry's id; answers
  // are matched by this one.
  EXPECT_TRUE(testing::matches_whole(
      request.id, "req-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << request.id;
  EXPECT_EQ(request.verb, "memory.read");
  EXPECT_EQ(json::write_compact(request.body), json::write_compact(body));
  EXPECT_EQ(request.requested_by, t.own_id());
  // 1,700,000,123,456 ms on the wall clock becomes 1,700,000,123.456 s: the fraction is kept, not
  // cut to whole seconds.
  EXPECT_DOUBLE_EQ(request.created_at, 1'700'000'123.456);
  // The receiver's check, run here on the asker's own app; nullopt means it found no reason to
  // refuse.
  EXPECT_EQ(check_incoming_request(t.f.app(), request), std::nullopt);
  // The waiter was there before the blob could leave, and still is.
  EXPECT_TRUE(is_request_pending(t.f.app(), request.id));

  const json::Value answer = json::parse(R"({"index":{"text":"notes"}})").value();
  EXPECT_TRUE(deliver_response(t.f.app(), roster::Response{request.id, answer, std::nullopt}));
  EXPECT_EQ(t.loop.run(asking.join()), "(ok) " + json::write_compact(answer));
  EXPECT_EQ(pending_request_count(t.f.app()), 0u);
}

// A request that means nothing after a restart (a tunnel's chunk) waits for
// the relay in memory: the same sealed request, none of it in the store.
TEST(SendRequest, ARequestQueuedInMemoryNeverReachesTheStore) {
  DevicePair t;
  auto asking = t.loop.start(outcome_of(send_request_to_runner(t.f.app(), t.peer_id(), "conn.data", json::Value(),
                                                               limit, Queueing::in_memory)));
  t.loop.run_until_idle();
  EXPECT_TRUE(t.take_outbox().empty());
  std::optional<store::OutboxEntry> entry = relay_link::take_passing_blob(t.f.app());
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->kind, "request");
  EXPECT_EQ(entry->recipient, std::optional<std::string>(t.peer_id()));
  const roster::Request request = t.open_request(*entry);
  EXPECT_EQ(request.verb, "conn.data");
  EXPECT_TRUE(deliver_response(t.f.app(), roster::Response{request.id, json::Value(json::Object{}), std::nullopt}));
  EXPECT_EQ(t.loop.run(asking.join()), "(ok) {}");
}

TEST(SendRequest, AnErrorOfTheRunnerIsTheCallersErrorWordForWord) {
  DevicePair t;
  auto asking = t.loop.start(ask(t));
  t.loop.run_until_idle();
  const roster::Request request = t.open_request(t.take_outbox().at(0));
  // Unlike deliver_response, this also takes the id of the blob that brought the answer, so that
  // the blob can be deleted.
  t.loop.run(resolve_pending_request(t.f.shared_app(), roster::Response{request.id, json::Value(), "refused: unsigned"},
                                     "blob-answer"));
  EXPECT_EQ(t.loop.run(asking.join()), "refused: unsigned");
  EXPECT_EQ(pending_request_count(t.f.app()), 0u);
  // The caller can have its answer before the blob's deletion has run, so the loop is emptied
  // before the list is read.
  t.loop.run_until_idle();
  EXPECT_EQ(t.f.job_blobs().deleted(), std::vector<std::string>{"blob-answer"});
}

TEST(SendRequest, NoAnswerEndsAfterTheLimitAndALateAnswerIsDropped) {
  DevicePair t;
  requests::RelayRunnerRequests runners;
  // Read before the call starts, so the difference below covers the whole wait.
  const auto started = t.loop.clock().now();
  auto asking = t.loop.start(outcome_of(
      runners.request_runner_with_timeout(t.f.app(), t.peer_id(), "memory.read", json::Value(), runner_request_limit)));
  t.loop.run_until_idle();
  const roster::Request request = t.open_request(t.take_outbox().at(0));
  // One millisecond short of the limit the waiter must still be there. Joining then runs the loop
  // through the last one: 19.999 s + 0.001 s = 20 s.
  t.loop.advance(runner_request_limit - std::chrono::milliseconds(1));
  EXPECT_TRUE(is_request_pending(t.f.app(), request.id));
  EXPECT_EQ(t.loop.run(asking.join()), "Rig did not answer in time.");
  EXPECT_EQ(t.loop.clock().now() - started, std::chrono::seconds(20));
  EXPECT_EQ(pending_request_count(t.f.app()), 0u);

  // Nobody waits for this id any more, yet the blob must still be deleted, and the late answer
  // must not leave a new pending entry.
  t.loop.run(resolve_pending_request(t.f.shared_app(), roster::Response{request.id, json::Value(1), std::nullopt},
                                     "blob-late"));
  t.loop.run_until_idle();
  EXPECT_EQ(t.f.job_blobs().deleted(), std::vector<std::string>{"blob-late"});
  EXPECT_EQ(pending_request_count(t.f.app()), 0u);
}

TEST(SendRequest, ConcurrentRequestsToOneRunnerEachGetTheirOwnAnswer) {
  DevicePair t;
  auto first = t.loop.start(ask(t, json::Value("first")));
  auto second = t.loop.start(ask(t, json::Value("second")));
  t.loop.run_until_idle();
  const auto queued = t.take_outbox();
  ASSERT_EQ(queued.size(), 2u);
  // Each answer is built from the body found in the opened request, so "for first" reaching the
  // first call proves the match by id, whichever request was queued first.
  const roster::Request a = t.open_request(queued[0]);
  const roster::Request b = t.open_request(queued[1]);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(queued[0].id, queued[1].id);
  EXPECT_EQ(pending_request_count(t.f.app()), 2u);
  // Answered in the other order, each with its own body.
  EXPECT_TRUE(deliver_response(t.f.app(), roster::Response{b.id, json::Value("for " + b.body.as_string()), {}}));
  EXPECT_TRUE(deliver_response(t.f.app(), roster::Response{a.id, json::Value("for " + a.body.as_string()), {}}));
  // A second delivery of the same answer finds nobody.
  EXPECT_FALSE(deliver_response(t.f.app(), roster::Response{a.id, json::Value("again"), {}}));
  EXPECT_EQ(t.loop.run(first.join()), R"((ok) "for first")");
  EXPECT_EQ(t.loop.run(second.join()), R"((ok) "for second")");
}

TEST(SendRequest, AFailingOutboxWriteEndsTheCallAtOnce) {
  DevicePair t;
  // The trigger makes every insert into the outbox fail while the rest of the store goes on
  // working, so the call fails at queueing, after the checks that refuse early.
  testing::execute_sql(t.f.app().store,
                       "CREATE TRIGGER refuse_outbox BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
  const auto started = t.loop.clock().now();
  const std::string outcome = t.loop.run(ask(t));
  // Searched for, not compared whole, because the store may put words of its own around the
  // trigger's text.
  EXPECT_NE(outcome.find("outbox full"), std::string::npos) << outcome;
  // The clock has not moved: the write's failure ended the call, not the time limit, and the
  // waiter went with it.
  EXPECT_EQ(t.loop.clock().now(), started);
  EXPECT_EQ(pending_request_count(t.f.app()), 0u);
}

}  // namespace
}  // namespace zelto::requests
