#include "runner/src/devices/sync/sync_socket.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "runner/src/devices/sync/sync_socket_errors.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/tests/support/peer_device.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeSyncSockets;

// One session on a runtime of its own, on the App's manual clock: the test
// moves time only once the session is seen waiting on it.
struct SocketRun : testing_support::SyncSetup {
  std::promise<relay::RelayStatus> finished;
  std::future<relay::RelayStatus> outcome = finished.get_future();
  std::uint32_t attempts = 5;
  std::shared_ptr<SyncSocketParts> parts = std::make_shared<SyncSocketParts>();
  Runtime runtime{Runtime::Options{1}};

  // The relay URL from the settings, not the environment, which would win
  // over a change.
  explicit SocketRun(bool production_keys = false) : SyncSetup(production_keys, false) {}

  testing::ManualClock& clock() { return f.clock(); }
  FakeSyncSockets& sockets() { return relay.sync_sockets(); }

  // A paired Device whose machine the relay knows.
  void pair() {
    give_identity();
    give_machine(true);
    register_on_relay();
  }

  void start() {
    spawn_detached(runtime.executor(),
                   [](std::shared_ptr<app::App> app, SocketRun& test) -> Task<void> {
                     relay::RelayStatus ended = co_await run_sync_socket(app, test.attempts, test.parts);
                     test.finished.set_value(std::move(ended));
                   }(f.shared_app(), *this));
  }

  // The session's end, once it came (within 10 s of real time).
  std::optional<relay::RelayStatus> ended(std::chrono::milliseconds wait = 10s) {
    if (outcome.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return outcome.get();
  }
  bool still_running() { return outcome.wait_for(0s) != std::future_status::ready; }

  // The session waits for its next frame, its silence deadline 70 s after
  // `since` (now by default).
  bool waiting(std::optional<Clock::TimePoint> since = std::nullopt) {
    return clock().wait_for_sleeper(since.value_or(clock().now()) + silence_limit);
  }

  // Connected, its first pass done, waiting.
  void connect() {
    pair();
    start();
    ASSERT_TRUE(waiting()) << "the first pass did not end in a wait";
  }

  // "GET /v1/blobs" and the like, of the requests from `first` on.
  std::vector<std::string> routes(std::size_t first = 0) {
    std::vector<std::string> out;
    const std::vector<testing::RecordedRequest> requests = relay.requests();
    for (std::size_t i = first; i < requests.size(); ++i) {
      out.push_back(requests[i].method + " " + requests[i].target.substr(0, requests[i].target.find('?')));
    }
    return out;
  }

};

bool holds(const std::vector<std::string>& routes, std::string_view route) {
  return std::find(routes.begin(), routes.end(), route) != routes.end();
}

struct SyncSocketTest : SocketRun, ::testing::Test {};

TEST_F(SyncSocketTest, FirstPassSignsInUpgradesWithTheTwoHeadersAndFetchesInOrder) {
  connect();
  const std::vector<std::string> seen = routes();
  ASSERT_GE(seen.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6),
            (std::vector<std::string>{"POST /v1/auth/challenge", "POST /v1/auth/verify", "GET /v1/sync", "PUT /v1/blobs",
                                      "GET /v1/machines", "GET /v1/blobs"}));
  const testing::RecordedRequest upgrade = relay.requests()[2];
  EXPECT_EQ(testing::header_value(upgrade, "authorization"), "Bearer " + relay.tokens().back());
  EXPECT_EQ(testing::header_value(upgrade, "zelto-protocol"), "2");
  EXPECT_EQ(attempts, 0U);
  EXPECT_TRUE(f.app().relay_link.connected);
  EXPECT_TRUE(still_running());
}

// Credentials this Device changed but never uploaded leave in the first
// pass, their outbox write made off the runtime's worker.
TEST_F(SyncSocketTest, CredentialsNeverUploadedLeaveInTheFirstPass) {
  pair();
  f.app().credentials.record.with_lock([](credentials::Credentials& c) { c.changed_at["openai"] = 1'700'000'000; });
  f.app().roster.state.with_lock([](roster::RosterState& s) { s.credentials_uploaded = false; });
  start();
  ASSERT_TRUE(waiting());
  EXPECT_TRUE(f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.credentials_uploaded; }));
  EXPECT_TRUE(still_running());
}

TEST_F(SyncSocketTest, UnregisteredMachineIsAttestedBeforeTheToken) {
  give_identity();
  give_machine(false);
  start();
  ASSERT_TRUE(waiting());
  const std::vector<std::string> seen = routes();
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[0], "POST /v1/identities");
  EXPECT_EQ(seen[1], "POST /v1/auth/challenge");
}

TEST(SyncSocket, NoMachineRecordEndsNormallyAfterTwoSecondsOrANotification) {
  for (const bool notified : {false, true}) {
    SCOPED_TRACE(notified ? "notified" : "after 2 s");
    SocketRun run;
    run.start();
    ASSERT_TRUE(run.clock().wait_for_sleeper(run.clock().now() + no_machine_wait));
    if (notified) {
      run.f.app().sync_wake.wake();
    } else {
      run.clock().advance(no_machine_wait);
    }
    const auto end = run.ended();
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->ok());
    EXPECT_EQ(run.relay.request_count(), 0U);
  }
}

TEST_F(SyncSocketTest, SecretThatDoesNotDecodeEndsWithItsTextAndNoStatus) {
  give_identity();
  identity::MachineFile record = testing::AppFixture::sample_machine_record();
  record.machine_secret = "not a secret";
  f.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
  start();
  const auto end = ended();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->ok());
  EXPECT_EQ(end->error().message, keys::machine_keys_from_text("not a secret").error().message());
  EXPECT_EQ(end->error().status, std::nullopt);
  EXPECT_EQ(relay.request_count(), 0U);
}

TEST(SyncSocket, RefusedUpgradesCarryTheStatusAndLeaveTheRelayStatusAlone) {
  struct Case {
    std::uint16_t status;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{401, "sync socket refused (401 Unauthorized)"},
                                         {426, "sync socket refused (426 Upgrade Required)"},
                                         {599, "sync socket refused (599 <unknown status code>)"}}) {
    SCOPED_TRACE(c.status);
    SocketRun run;
    run.pair();
    run.relay.script("GET /v1/sync", FakeReply::with_body(c.status, R"({"error":"no"})"));
    run.start();
    const auto end = run.ended();
    ASSERT_TRUE(end.has_value());
    ASSERT_FALSE(end->ok());
    EXPECT_EQ(end->error().message, c.message);
    EXPECT_EQ(end->error().status, c.status);
    EXPECT_FALSE(run.f.app().relay_link.connected);
    EXPECT_FALSE(run.f.app().relay_link.update_required);
    EXPECT_FALSE(relay_link::relay_status(run.f.app()).error.has_value());
  }
}

TEST_F(SyncSocketTest, TokenWithALineBreakIsNotSent) {
  pair();
  relay.script("POST /v1/auth/verify",
               FakeReply::with_body(200, R"({"token":"a\r\nx-injected: 1","expires_at":4102444800})",
                                    {{"content-type", "application/json"}}));
  start();
  const auto end = ended();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->ok());
  EXPECT_EQ(end->error().message, token_not_header_value_text);
  EXPECT_FALSE(holds(routes(), "GET /v1/sync"));
}

TEST_F(SyncSocketTest, HandshakeHeldPastTwentySecondsIsAbandoned) {
  pair();
  sockets().hold_handshakes(true);
  start();
  ASSERT_TRUE(relay.wait_for_requests(3));  // challenge, verify, the upgrade
  ASSERT_TRUE(clock().wait_for_sleeper(clock().now() + connect_limit));
  clock().advance(21s);
  const auto end = ended();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->ok());
  EXPECT_EQ(end->error().message, socket_connect_timeout_text);
  EXPECT_EQ(end->error().status, std::nullopt);
}

TEST(SyncSocket, EachWakeRunsThePassItCallsFor) {
  struct Case {
    std::string name;
    std::function<void(SocketRun&)> trigger;
    bool fetches_blobs;
    bool lists_machines;
  };
  const std::vector<Case> cases{
      {"something queued here", [](SocketRun& t) { t.f.app().sync_wake.notify_waiters(); }, true, false},
      {"a blobs notice", [](SocketRun& t) { t.sockets().notify("blobs"); }, true, false},
      {"a machines notice", [](SocketRun& t) { t.sockets().notify("machines"); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketRun run;
    run.connect();
    run.clock().advance(1s);
    const std::size_t before = run.relay.request_count();
    c.trigger(run);
    ASSERT_TRUE(run.waiting());
    const std::vector<std::string> seen = run.routes(before);
    EXPECT_EQ(holds(seen, "GET /v1/blobs"), c.fetches_blobs);
    EXPECT_EQ(holds(seen, "GET /v1/machines"), c.lists_machines);
    EXPECT_TRUE(run.still_running());
    EXPECT_TRUE(run.sockets().controls().empty()) << "no ping without a wake";
  }
}

TEST(SyncSocket, OtherFramesAreIgnoredButMoveTheSilenceDeadline) {
  struct Case {
    std::string name;
    std::function<void(FakeSyncSockets&)> send;
  };
  const std::vector<Case> cases{
      {"text that is not JSON", [](FakeSyncSockets& s) { s.send_text("hello"); }},
      {"another type", [](FakeSyncSockets& s) { s.send_text(R"({"type":"news"})"); }},
      {"a binary frame", [](FakeSyncSockets& s) { s.send_binary(R"({"type":"blobs"})"); }},
      {"a pong", [](FakeSyncSockets& s) { s.send_pong("p"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketRun run;
    run.connect();
    run.clock().advance(60s);
    const std::size_t before = run.relay.request_count();
    c.send(run.sockets());
    ASSERT_TRUE(run.waiting()) << "the deadline did not move to 70 s after the frame";
    run.clock().advance(20s);  // past the first deadline, within the moved one
    EXPECT_TRUE(run.waiting(run.clock().now() - 20s));
    EXPECT_TRUE(run.still_running());
    EXPECT_EQ(run.relay.request_count(), before) << "no pass for a frame that is no notice";
  }
}

// A tunnel's blob that the relay is slow to take holds no fetch up: the
// pass a notice calls for lists the relay's blobs while that upload waits.
TEST_F(SyncSocketTest, ABlobInMemoryTheRelayHoldsUpDelaysNoFetch) {
  connect();
  FakeReply never;
  never.stall_before_head = true;
  relay.script("PUT /v1/blobs", never);
  const std::size_t before = relay.request_count();
  ASSERT_TRUE(relay_link::queue_passing_envelope(f.app(), "request", "dev-b", {1, 2, 3}).ok());
  for (int i = 0; i < 500 && !holds(routes(before), "PUT /v1/blobs"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(holds(routes(before), "PUT /v1/blobs"));
  sockets().notify("blobs");
  for (int i = 0; i < 500 && !holds(routes(before), "GET /v1/blobs"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(holds(routes(before), "GET /v1/blobs")) << ::testing::PrintToString(routes(before));
  EXPECT_TRUE(still_running());
}

// Notices can be lost on the way: an open link fetches what the relay holds
// every two minutes without one, and a pass that only listed machines does
// not put that off.
TEST_F(SyncSocketTest, AnOpenLinkFetchesEveryTwoMinutesWithoutANotice) {
  connect();
  const Clock::TimePoint fetched = clock().now();
  ASSERT_TRUE(clock().wait_for_sleeper(fetched + catch_up_interval));
  clock().advance(60s);
  sockets().send_ping("keep");
  ASSERT_TRUE(sockets().wait_for_controls(1));
  const std::size_t listed = relay.request_count();
  sockets().notify("machines");
  for (int i = 0; i < 500 && !holds(routes(listed), "GET /v1/machines"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(holds(routes(listed), "GET /v1/machines"));
  ASSERT_TRUE(clock().wait_for_sleeper(fetched + catch_up_interval));
  const std::size_t before = relay.request_count();
  clock().advance(60s);
  ASSERT_TRUE(clock().wait_for_sleeper(clock().now() + catch_up_interval));
  const std::vector<std::string> seen = routes(before);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /v1/blobs"), 1) << ::testing::PrintToString(seen);
  EXPECT_FALSE(holds(seen, "GET /v1/machines"));
  EXPECT_TRUE(still_running());
}

TEST_F(SyncSocketTest, RelayPingGetsAPongWithItsPayload) {
  connect();
  sockets().send_ping("are you there");
  ASSERT_TRUE(sockets().wait_for_controls(1));
  EXPECT_EQ(sockets().controls()[0], (FakeSyncSockets::Control{FakeSyncSockets::Control::Kind::pong, "are you there"}));
  EXPECT_TRUE(still_running());
}

TEST(SyncSocket, SilenceCloseAndDropEndTheSession) {
  struct Case {
    std::string name;
    std::function<void(SocketRun&)> act;
    std::string_view message;
  };
  const std::vector<Case> cases{
      {"70 s without a frame", [](SocketRun& t) { t.clock().advance(silence_limit); }, socket_silent_text},
      {"a close frame", [](SocketRun& t) { t.sockets().close(); }, socket_closed_text},
      {"a drop without a close frame", [](SocketRun& t) { t.sockets().drop(); }, socket_closed_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketRun run;
    run.connect();
    c.act(run);
    const auto end = run.ended();
    ASSERT_TRUE(end.has_value());
    ASSERT_FALSE(end->ok());
    EXPECT_EQ(end->error().message, c.message);
    EXPECT_EQ(end->error().status, std::nullopt);
    EXPECT_EQ(run.attempts, 0U) << "the pass completed before the failure";
  }
}

TEST_F(SyncSocketTest, PassLongerThanTheSilenceLimitIsNoSilence) {
  pair();
  // The first machine list and the first blob listing take 50 s of the
  // clock each: the first pass lasts 100 s.
  auto slow = std::make_shared<std::set<std::string>>();
  relay.on_request([this, slow](const testing::RecordedRequest& request) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "GET" && (path == "/v1/machines" || path == "/v1/blobs") && slow->insert(path).second)
      clock().advance(50s);
  });
  const Clock::TimePoint opened = clock().now();
  start();
  ASSERT_TRUE(waiting(opened + 100s));
  EXPECT_TRUE(still_running());
}

// The first load of a chat's older pages holds the App's one history
// lock, the lock that chats.messages takes for its own loads of the same
// pages; the chat's newest page is read without it.
TEST_F(SyncSocketTest, FirstLoadOfOlderPagesHoldsTheAppsHistoryLock) {
  f.add_chat(testing::AppFixture::sample_chat("c1"));
  relay.set_head_seq(5);
  relay.script("GET /v1/groups/c1/blobs",
               FakeReply::with_body(200, R"({"has_more":true,"slots":[{"place":70,"blobs":[]}]})"));
  relay.script("GET /v1/groups/c1/blobs",
               FakeReply::with_body(200, R"({"has_more":false,"slots":[{"place":69,"blobs":[]}]})"));
  // The hook stays set until the relay stops, so it owns what it writes.
  struct Seen {
    std::mutex mutex;
    std::vector<bool> locked;
  };
  auto seen = std::make_shared<Seen>();
  const AsyncMutex lock = f.app().roster.history_lock;
  relay.on_request([seen, lock](const testing::RecordedRequest& request) {
    if (!request.target.starts_with("/v1/groups/c1/")) return;
    const std::lock_guard hold(seen->mutex);
    seen->locked.push_back(lock.is_locked());
  });
  connect();
  const std::lock_guard hold(seen->mutex);
  EXPECT_EQ(seen->locked, (std::vector<bool>{false, true}));
  EXPECT_FALSE(lock.is_locked());
}

TEST_F(SyncSocketTest, WakeProbesTheLink) {
  connect();
  clock().advance(1s);
  relay_link::wake_sync(f.app());
  ASSERT_TRUE(sockets().wait_for_controls(1));
  EXPECT_EQ(sockets().controls()[0], (FakeSyncSockets::Control{FakeSyncSockets::Control::Kind::ping, ""}));
  // The pong moved the deadline past the probe's 10 s.
  ASSERT_TRUE(waiting());
  EXPECT_TRUE(still_running());
}

TEST_F(SyncSocketTest, WakeOnALinkThatStoppedReadingEndsItWithinTenSeconds) {
  connect();
  sockets().stop_reading();
  clock().advance(1s);
  relay_link::wake_sync(f.app());
  ASSERT_TRUE(clock().wait_for_sleeper(clock().now() + wake_probe_limit));
  clock().advance(wake_probe_limit);
  const auto end = ended();
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->ok());
  // The clock jumps the whole limit at once: the ping's write may or may
  // not have been seen done by then, and either way the link is given up.
  EXPECT_TRUE(end->error().message == socket_silent_text || end->error().message == socket_took_no_ping_text)
      << end->error().message;
}

TEST(SyncSocket, NewRelayUrlOrMachineKeysEndTheSessionNormally) {
  struct Case {
    std::string name;
    std::function<void(SocketRun&)> change;
  };
  const std::vector<Case> cases{
      {"relay URL", [](SocketRun& t) {
         ASSERT_TRUE(relay_link::set_relay_url(t.f.app(), "http://127.0.0.1:9").ok());
       }},
      {"machine keys", [](SocketRun& t) {
         t.f.app().identity.machine.with_lock([](std::optional<identity::MachineFile>& file) {
           file->machine_secret = keys::generate_machine_keys().secret_text();
         });
         t.f.app().sync_wake.notify_waiters();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketRun run;
    run.connect();
    c.change(run);
    const auto end = run.ended();
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->ok());
    EXPECT_FALSE(run.f.app().relay_link.connected) << "the session was reset";
  }
}

// The back-off holds against a relay that answers 500 while this Device
// writes ten messages a second: the supervisor and the real session try
// again at the pace the log gives, not at every write.
TEST(SyncSupervisorWithARelay, WritesDuringAnOutageDoNotCutTheBackOffShort) {
  SocketRun run;
  run.pair();
  for (int i = 0; i < 20; ++i) {
    run.relay.script("POST /v1/auth/challenge", FakeReply::with_body(500, R"({"error":"down"})"));
  }
  testing::LogCapture log("warn");
  spawn_detached(run.runtime.executor(), run_sync_supervisor(run.f.shared_app(), sync_supervisor_parts(run.parts)));

  const auto challenges = [&] {
    const std::vector<std::string> seen = run.routes();
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "POST /v1/auth/challenge"));
  };
  const auto logged_waits = [&] {
    std::vector<int> logged;
    for (const std::string& line : log.lines()) {
      const std::size_t at = line.find("retry_in=");
      if (line.find("WARN relay ") != std::string::npos && at != std::string::npos) {
        logged.push_back(std::stoi(line.substr(at + 9)));
      }
    }
    return logged;
  };
  // Waits in real time, so that a machine busy with other tests only
  // makes the run slower, never the clock's figures different.
  const auto eventually = [](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  // The clock moves 100 ms at a time, with a message queued into the
  // outbox at each step. It stands still while a try is on its way (from
  // its challenge to its logged wait), and once a wait is surely over
  // (its seconds and the jitter's one) until the next try shows: the gaps
  // then measure the supervisor's waits, not how long a busy machine took
  // to run a try.
  std::vector<Clock::TimePoint> tries;
  const Clock::TimePoint start = run.clock().now();
  while (run.clock().now() - start < 90s && (tries.size() < 6 || logged_waits().size() < 6)) {
    ASSERT_TRUE(relay_link::queue_envelope(run.f.app(), "chat", std::nullopt, {1, 2, 3}).ok());
    std::this_thread::sleep_for(2ms);
    while (tries.size() < challenges()) tries.push_back(run.clock().now());
    if (logged_waits().size() < tries.size()) {
      ASSERT_TRUE(eventually([&] { return logged_waits().size() >= tries.size(); })) << "try " << tries.size();
      continue;
    }
    if (!tries.empty()) {
      const std::vector<int> logged = logged_waits();
      const Clock::TimePoint over = tries.back() + std::chrono::seconds(logged[tries.size() - 1] + 1);
      if (run.clock().now() >= over) {
        const std::size_t seen = tries.size();
        ASSERT_TRUE(eventually([&] { return challenges() > seen; })) << "no try after wait " << seen;
        continue;
      }
    }
    run.clock().advance(100ms);
  }

  const std::vector<int> logged = logged_waits();
  EXPECT_EQ(logged, (std::vector<int>{2, 4, 8, 16, 32, 32})) << ::testing::PrintToString(log.lines());
  ASSERT_EQ(tries.size(), 6U) << "the first try and one after each of the five waits";
  for (std::size_t i = 0; i + 1 < tries.size() && i < logged.size(); ++i) {
    const double gap = std::chrono::duration<double>(tries[i + 1] - tries[i]).count();
    EXPECT_GE(gap, logged[i] * 0.8) << "try " << i + 1;
    EXPECT_LE(gap, (logged[i] + 1) * 1.2) << "try " << i + 1;
  }
}

// A paired Device with another Device of its identity beside it.
struct PeerRun : SocketRun {
  PeerRun() : SocketRun(true) {
    pair();
    peer_device.emplace(relay, identity::load_account_key(f.app()).value(), own_id(), machine.box_public_key_text());
  }
  testing::PeerDevice& peer() { return *peer_device; }
  std::optional<testing::PeerDevice> peer_device;
};

TEST(SyncSocketWithAPeer, BlobsTravelBothWaysWhileConnected) {
  PeerRun run;
  testing::PeerDevice& peer = run.peer();
  run.start();
  ASSERT_TRUE(run.waiting());

  // This machine's own record reached the peer, sealed under the account key.
  const std::vector<roster::MachineBlob> uploaded = peer.machines();
  ASSERT_EQ(uploaded.size(), 1U);
  EXPECT_EQ(uploaded[0].device.id, run.own_id());

  // The peer's record arrives by the relay's notice.
  roster::Device device = testing::AppFixture::sample_device(peer.id(), "Laptop");
  device.box_pubkey = peer.keys().box_public_key_text();
  run.clock().advance(1s);
  peer.put(peer.factory().machine(roster::MachineBlob{device, {}}), false);
  ASSERT_TRUE(run.waiting());
  const std::vector<roster::Device> devices =
      run.f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.devices; });
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [&](const roster::Device& d) { return d.id == peer.id(); }));

  // The peer's own socket hears of what this machine uploads next.
  std::unique_ptr<testing::PeerSyncSocket> socket = peer.connect();
  ASSERT_TRUE(socket->open());
  ASSERT_TRUE(identity::rename_device(run.f.app(), "Desk").ok());
  EXPECT_EQ(socket->next_text(), R"({"type":"blobs"})");
}

// A notice that comes while a pass is still reading the listing calls for
// another pass at once: the message does not wait for the periodic fetch.
TEST(SyncSocketWithAPeer, ANoticeDuringASlowListingRunsAnotherPass) {
  PeerRun run;
  run.start();
  ASSERT_TRUE(run.waiting());
  run.f.add_chat(testing::AppFixture::sample_chat("c1"));

  const auto listings = [&] {
    const std::vector<std::string> seen = run.routes();
    return std::count(seen.begin(), seen.end(), "GET /v1/blobs");
  };
  const auto before = listings();
  // The next listing answers "nothing new" after half a second.
  testing::FakeReply slow = FakeReply::with_body(200, R"({"blobs":[],"seq":0})");
  slow.body.front().delay = 500ms;
  run.relay.script("GET /v1/blobs", std::move(slow));
  run.clock().advance(1s);
  run.sockets().notify("blobs");
  for (int i = 0; i < 500 && listings() == before; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(listings(), before) << "the pass did not start";

  const chat::Message sent = testing::user_text("m1", "c1", "while the listing is read", 5);
  run.peer().put(run.peer().factory().chat(chat::UpsertOp{sent}), false);
  const Clock::TimePoint now = run.clock().now();
  bool stored = false;
  for (int i = 0; i < 500 && !stored; ++i) {
    std::this_thread::sleep_for(10ms);
    const auto page = store::read_messages_before(run.f.app().store, "c1", std::nullopt, 10);
    stored = page.ok() && page->messages.size() == 1;
  }
  EXPECT_TRUE(stored) << "the message waits for a later fetch";
  EXPECT_EQ(run.clock().now(), now) << "no time passed for it";
  EXPECT_TRUE(run.still_running());
}

}  // namespace
}  // namespace zelto::sync
