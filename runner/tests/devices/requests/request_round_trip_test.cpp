// Requests between two Apps through the fake relay's blob routes: the
// asker's outbox is uploaded, the Runner's incoming pass opens and answers
// the request, its outbox carries the Response back, and the asker's
// incoming pass hands it to the waiting call. Time never jumps here: the
// loop only runs what the relay's replies make ready.
#include <gtest/gtest.h>

#include <fstream>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "runner/src/api/bot_api/bot_memory_methods.hpp"
#include "runner/src/api/device_requests/device_requests.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/requests/pending_requests.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/devices/sync/consumed_blob_deletion.hpp"
#include "runner/src/devices/sync/incoming_blobs.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/src/plugins/mcp_json/mcp_requests.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/mcp_json_host.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/peer_device.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/scripted_memory.hpp"

namespace zelto::requests {
namespace {

using testing::AppFixture;

// One Device on real keys, deleting consumed blobs on the relay.
struct Device {
  // Left unopened, because the relay address, the keys and the seams have to be in place before
  // the App opens.
  AppFixture f{AppFixture::Unopened{}};
  keys::MachineKeys machine = keys::generate_machine_keys();
  std::string name;
  std::string token;

  // Variables, keys and seams are set first and the App is opened after them. The machine record
  // is then filled in by hand, as if the Device had already been registered, and the relay is told
  // the same keys so that a sign-in succeeds.
  Device(testing::FakeRelay& relay, std::string device_name) : name(std::move(device_name)) {
    f.set_variable("ZELTO_RELAY_URL", relay.url());
    f.use_production_keys();
    f.customize_seams([](app::AppSeams& seams) { seams.job_blobs = std::make_unique<sync::RelayConsumedJobBlobs>(); });
    f.open();
    identity::MachineFile record = AppFixture::sample_machine_record(name);
    // The App signs and opens with the key pair held in `machine`, so its identity matches id()
    // and what the relay has on record.
    record.machine_secret = machine.secret_text();
    record.registered = true;
    f.app().machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
    relay.register_machine(id(), machine.box_public_key_text());
  }
  std::string id() const { return machine.signing_public_key_text(); }
  // This Device as a roster entry. The box key in it is what others seal their blobs to.
  roster::Device device() const {
    roster::Device device = AppFixture::sample_device(id(), name);
    device.box_pubkey = machine.box_public_key_text();
    return device;
  }
};

struct RequestRoundTrip : ::testing::Test {
  // Declared before the Devices, whose constructors read its address and register with it.
  testing::FakeRelay relay;
  testing::TestLoop loop;
  Device asker{relay, "zulu"};
  Device runner{relay, "Rig"};
  // Declared before `runner_requests`, which takes it as its handler. It records its calls, so a
  // test can tell how often a request really ran.
  std::shared_ptr<testing::ScriptedMemory> memory = std::make_shared<testing::ScriptedMemory>();
  // Built without handlers: the asker uses it to take Responses in.
  device_requests::DeviceRequests asker_requests;
  device_requests::DeviceRequests runner_requests{device_requests::RequestHandlers{memory}};

  RequestRoundTrip() {
    // Each App is given both Devices directly and has them marked online, so no roster exchange is
    // needed before the first request.
    for (Device* device : {&asker, &runner}) {
      device->f.add_device(asker.device());
      device->f.add_device(runner.device());
      device->f.app().state.with_lock([&](roster::RosterState& s) {
        s.online_machines.insert(asker.id());
        s.online_machines.insert(runner.id());
      });
      auto token = loop.run(relay::relay_access_token(device->f.app().relay->client_state(), relay.url(),
                                                      device->machine));
      // ASSERT_TRUE returns from the function and cannot be used in a constructor, so a failure is
      // recorded here and the token is copied only if there is one.
      EXPECT_TRUE(token.ok());
      if (token.ok()) device->token = *token;
    }
    roster::Bot bot = AppFixture::sample_bot("b1", "Ada");
    // Both Apps agree that the bot lives on the Runner, so the asker has to go through the relay
    // to reach it.
    bot.runner_id = runner.id();
    asker.f.add_bot(bot);
    runner.f.add_bot(bot);
  }

  // Runs the loop, waiting in real time for the relay's replies and the
  // blocking pool, until `done`.
  template <class Done>
  void pump(Done done) {
    // At most 2000 turns of up to 20 ms, about 40 seconds, so a round trip that hangs fails the
    // test instead of blocking it.
    for (int turns = 0; turns < 2000 && !done(); ++turns) {
      loop.run_until_idle();
      if (done()) break;
      // An io_context that ran out of work is stopped and returns at once from later runs;
      // restart() lets the next line wait again.
      loop.context().restart();
      loop.context().run_one_for(std::chrono::milliseconds(20));
    }
    // A failed ASSERT leaves only this function. The calling test goes on, so callers that need
    // the result check again for themselves.
    ASSERT_TRUE(done()) << "the round trip did not get there";
  }
  // Reduces the pass to a bool. It takes the task by value, so the task lives in this coroutine
  // for as long as it runs.
  static Task<bool> succeeds(Task<relay::RelayStatus> pass) { co_return (co_await std::move(pass)).ok(); }
  // Whether the relay pass ended well.
  bool run_real(Task<relay::RelayStatus> pass) {
    // The pass is started and pumped rather than handed to loop.run(), which moves the manual
    // clock forward while it waits.
    auto handle = loop.start(succeeds(std::move(pass)));
    pump([&] { return handle.is_finished(); });
    // By now the handle is finished, so the join has nothing to wait for. If the pump gave up, the
    // first operand is false and the join is skipped.
    return handle.is_finished() && loop.run(handle.join());
  }
  void upload(Device& device) {
    EXPECT_TRUE(run_real(sync::upload_outbox(device.f.shared_app(), relay.url(), device.token)));
  }
  // One incoming pass for `device`. `requests` is where the requests and Responses it opens are
  // delivered, so each side passes its own. The held blobs and the applier live in this coroutine
  // until the pass ends.
  Task<relay::RelayStatus> fetch_into(Device& device, sync::IncomingRequests& requests) {
    sync::HeldMachineBlobs held;
    sync::RelayBlobApplier applier(
        sync::BlobContext{device.f.shared_app(), *device.f.app().machine_record(), &requests, &held});
    co_return co_await sync::sync_incoming_blobs(device.f.shared_app(), relay.url(), device.token,
                                                 *device.f.app().machine_record(), applier, AsyncMutex());
  }
  // The Runner's incoming pass, then its answers once it has deleted the
  // request blobs it took.
  void runner_answers(std::size_t deletions) {
    EXPECT_TRUE(run_real(fetch_into(runner, runner_requests)));
    pump([&] { return relay.deleted_blobs().size() >= deletions; });
    upload(runner);
  }
  void asker_fetches() { EXPECT_TRUE(run_real(fetch_into(asker, asker_requests))); }
};

// Turns success and failure into one text, so a failed call shows its message in the comparison
// instead of stopping at a missing value.
Task<std::string> outcome_of(Task<Result<json::Value>> call) {
  Result<json::Value> result = co_await std::move(call);
  co_return result.ok() ? json::write_compact(*result) : "error: " + result.error().message();
}

TEST_F(RequestRoundTrip, AMemoryReadGoesToTheRunnerAndItsAnswerComesBack) {
  // Only started here: it cannot finish until the test has carried the request over and the answer
  // back by the steps below.
  auto asking = loop.start(outcome_of(send_request_to_runner(asker.f.app(), runner.id(), "memory.read",
                                                             json::parse(R"({"bot_id":"b1"})").value(),
                                                             runner_request_limit)));
  // Lets the call get as far as putting its request in the outbox; otherwise the upload would find
  // nothing to send.
  loop.run_until_idle();
  upload(asker);
  ASSERT_EQ(relay.blobs().size(), 1u);
  // Copied, because the blob is deleted from the relay once taken and is needed again for the
  // replay.
  const roster::BlobIn sent = relay.blobs()[0];
  EXPECT_EQ(sent.kind, "request");
  EXPECT_EQ(sent.recipient_machine_pubkey, std::optional<std::string>(runner.id()));

  runner_answers(1);
  EXPECT_EQ(memory->calls(), std::vector<std::string>{"read b1"});
  asker_fetches();
  pump([&] { return asking.is_finished(); });
  EXPECT_EQ(loop.run(asking.join()), R"({"read":"b1"})");
  // Two deletions in all: the request by the Runner and the Response by the asker.
  pump([&] { return relay.deleted_blobs().size() >= 2; });
  EXPECT_TRUE(relay.blobs().empty());

  // The same sealed request again under a new blob id is refused, not run.
  relay.put_blob(sent.kind, sent.ciphertext, sent.recipient_machine_pubkey);
  // The third deletion is the replayed request. The Runner still answers it, with a refusal, and
  // that blob is the fourth to be deleted below.
  runner_answers(3);
  // Still the single read from before: the replay did not reach the memory.
  EXPECT_EQ(memory->calls(), std::vector<std::string>{"read b1"});
  asker_fetches();
  pump([&] { return relay.deleted_blobs().size() >= 4; });
  EXPECT_TRUE(relay.blobs().empty());
}

// The asker's mcp requests name the Runner by its id: the Runner answers
// with its own mcp.json servers.
TEST_F(RequestRoundTrip, McpRequestsForAnotherRunnerAnswerItsServers) {
  // The command does not exist, so reconnecting is sure to end in the error state that the second
  // case expects.
  std::ofstream(runner.f.home() / "mcp.json") << R"({"mcpServers":{"rig-files":{"command":"/nonexistent/x"}}})";
  // The file has to be written before the reload below, which is what makes the Runner's App read
  // it.
  plugin_host::AppMcpJson access(runner.f.app());
  (void)loop.run(mcp_json::reload_mcp_json(access.place()));
  requests::RelayRunnerRequests runners;
  struct Case {
    std::string method, params, expected;  // a text the answer holds
  };
  const Case cases[] = {
      {"mcp.list", R"({"runner_id":")" + runner.id() + R"("})", R"("name":"rig-files")"},
      {"mcp.reconnect", R"({"name":"rig-files","runner_id":")" + runner.id() + R"("})", R"("state":"error")"},
  };
  std::size_t deletions = 0;
  for (const Case& c : cases) {
    auto asking = loop.start(outcome_of(mcp_json::route_mcp_request(
        asker.f.shared_app(), runners, runner.id(), c.method, json::parse(c.params).value())));
    loop.run_until_idle();
    upload(asker);
    // Each case deletes two blobs, the request and then the Response. The Runner's step therefore
    // waits for 1 and then 3, and the end of the case for 2 and then 4.
    deletions += 2;
    runner_answers(deletions - 1);
    asker_fetches();
    pump([&] { return asking.is_finished(); });
    const std::string answer = loop.run(asking.join());
    EXPECT_NE(answer.find(c.expected), std::string::npos) << c.method << ": " << answer;
    pump([&] { return relay.deleted_blobs().size() >= deletions; });
  }
}

TEST_F(RequestRoundTrip, AnUnsignedRequestIsRefusedToTheAsker) {
  // Built by hand instead of through the sending call, so it carries no signature. Its verb,
  // sender, bot and time are those of an ordinary request.
  roster::Request request;
  request.id = new_request_id();
  request.verb = "memory.read";
  request.requested_by = asker.id();
  request.body = json::parse(R"({"bot_id":"b1"})").value();
  request.created_at = unix_seconds(wall_time(runner.f.clock()));
  // Registers the waiting call that the sending code would otherwise have set up. It has to be in
  // place before the asker fetches, or the Response would find nobody waiting.
  OneshotReceiver<roster::Response> answer = expect_response(asker.f.app(), request.id);
  // Sealed to the Runner's real key, so the blob opens and the refusal is about the signature
  // alone.
  relay.put_blob("request", encode_base64url(*sealing::seal_request(runner.machine.box_public_key_text(), request)),
                 runner.id());
  runner_answers(1);
  asker_fetches();
  auto received = loop.start(answer.receive());
  pump([&] { return received.is_finished(); });
  const std::optional<roster::Response> response = loop.run(received.join());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->error, std::optional<std::string>("refused: unsigned"));
  // The refusal comes before the handler: the memory was not touched.
  EXPECT_TRUE(memory->calls().empty());
}

TEST_F(RequestRoundTrip, TheMemoryMethodsReachTheBotsRunner) {
  requests::RelayRunnerRequests runners;
  // The asker's own memory is passed in as well, and it is the same object the Runner uses. That
  // the read happened on the Runner shows in "here":false and in its name "Rig" in the answer.
  auto reading = loop.start(outcome_of(bot_api::bots_memory(asker.f.app(), json::parse(R"({"bot_id":"b1"})").value(),
                                                            *memory, runners)));
  loop.run_until_idle();
  upload(asker);
  runner_answers(1);
  asker_fetches();
  pump([&] { return reading.is_finished(); });
  // The Runner's answer {"read":"b1"} is merged with the bot id, where the bot lives and the
  // Runner's name.
  EXPECT_EQ(loop.run(reading.join()), R"({"bot_id":"b1","here":false,"read":"b1","runner":"Rig"})");
  EXPECT_EQ(memory->calls(), std::vector<std::string>{"read b1"});
}

// A running command of the Runner's bot: its card (stored on both Devices)
// is stopped from the asker, and the live session there ends "Stopped".
TEST_F(RequestRoundTrip, StoppingACardOfTheRunnersBotEndsItsCommandThere) {
  runner.f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  chat::Message card = testing::tool_card("card", "c1", "b1", true, 1'700'000'000);
  // The card has to look like a command still under way, both in its tool body and in its
  // streaming state.
  std::get<chat::ToolBody>(card.body).is_running = true;
  card.state = chat::StreamingState{};
  testing::put_message(runner.f.app().store, card);
  tools::BashSession::Options options;
  options.id = "s1";
  options.command = "sleep 100";
  options.clock = &runner.f.clock();
  auto session = std::make_shared<tools::BashSession>(std::move(options));
  // The card is registered under the call id first, and the session is then announced under the
  // same id, which ties the two together.
  command_runs::register_command_card(runner.f.app(), "c1", "b1", "call-card", "card");
  command_runs::session_started(runner.f.shared_app(), "c1", "b1", "call-card", session, loop.executor());
  loop.run_until_idle();
  // The same id as in the session's options, so that the card names the session to be stopped.
  command_runs::update_command_run(runner.f.app(), "c1", "card", [](chat::CommandRun& run) { run.session_id = "s1"; });

  requests::RelayRunnerRequests runners;
  // The asker finds the Runner through its own roster entry for the bot.
  const std::string runner_id = roster::find_bot(asker.f.app(), "b1")->runner_id;
  auto stopping = loop.start(outcome_of(runners.request_runner_with_timeout(
      asker.f.app(), runner_id, "bash.stop", json::parse(R"({"chat_id":"c1","message_id":"card"})").value(),
      requests::runner_request_limit)));
  loop.run_until_idle();
  upload(asker);
  runner_answers(1);
  asker_fetches();
  pump([&] { return stopping.is_finished(); });
  EXPECT_EQ(loop.run(stopping.join()), R"({"stopped":true})");
  // The answer only says that it was stopped; this looks at the session itself for how it ended.
  const auto outcome = tools::bash_session_outcome(*session);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(agent::command_outcome_text(*outcome), "Stopped");
  command_runs::stop_command_sessions_on_quit(runner.f.app());
  // The ended session's watcher keeps it for a while on the fixture's
  // clock: it must be done before the fixture goes.
  loop.run_until_idle();
  runner.f.clock().advance(std::chrono::hours(1));
  // The jump of an hour only makes the watcher's timer due. This turn of the loop is what lets it
  // finish.
  loop.run_until_idle();
}

// The shared peer Device of the sync tests on the other side: it asks this
// Runner for a bot's memory, and answers this Runner's request for its own.
TEST_F(RequestRoundTrip, APeerDeviceAndThisRunnerAskEachOther) {
  testing::PeerDevice peer(relay, AppFixture::test_account_key(), runner.id(), runner.machine.box_public_key_text());
  roster::Device peer_device = AppFixture::sample_device(peer.id(), "Tablet");
  // The Runner seals its Response to this key, so the roster entry has to carry the peer's real
  // one.
  peer_device.box_pubkey = peer.keys().box_public_key_text();
  runner.f.add_device(peer_device);
  runner.f.app().state.with_lock([&](roster::RosterState& s) { s.online_machines.insert(peer.id()); });
  roster::Bot far = AppFixture::sample_bot("b-peer", "Cy");
  // This bot lives on the peer, so a question about it has to leave the Runner, the opposite
  // direction of "b1".
  far.runner_id = peer.id();
  runner.f.add_bot(far);

  roster::Request asked;
  asked.id = "req-peer";
  asked.verb = "memory.read";
  asked.requested_by = peer.id();
  asked.body = json::parse(R"({"bot_id":"b1"})").value();
  // Taken from the Runner's clock, so the request is fresh by the clock of the Device that
  // receives it.
  asked.created_at = unix_seconds(wall_time(runner.f.clock()));
  peer.put(peer.factory().request(asked));
  runner_answers(1);
  const std::vector<roster::Response> answers = peer.responses();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].request_id, "req-peer");
  EXPECT_EQ(json::write_compact(answers[0].body), R"({"read":"b1"})");
  // Answering made the Runner upload no request of its own, so the one found further down belongs
  // to the second half.
  EXPECT_TRUE(peer.uploaded("request").empty());

  requests::RelayRunnerRequests runners;
  auto reading = loop.start(outcome_of(
      bot_api::bots_memory(runner.f.app(), json::parse(R"({"bot_id":"b-peer"})").value(), *memory, runners)));
  loop.run_until_idle();
  upload(runner);
  const std::vector<roster::Request> sent = peer.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verb, "memory.read");
  EXPECT_EQ(json::write_compact(sent[0].body), R"({"bot_id":"b-peer"})");
  // What the Runner sends is signed, as it demands of the requests it receives.
  EXPECT_TRUE(signing::verify_request_signature(sent[0]).ok());
  // The id is made at run time and has to be copied from the request, since the Response is
  // matched to its waiting call by it.
  const roster::BlobIn answer = peer.factory().response(roster::Response{sent[0].id, json::parse(R"({"topics":[]})").value(), {}});
  peer.put(answer);
  // Read before the pass, because the peer's request has been deleted already; the wait below is
  // for one more than this.
  const std::size_t deleted = relay.deleted_blobs().size();
  EXPECT_TRUE(run_real(fetch_into(runner, runner_requests)));
  pump([&] { return reading.is_finished(); });
  EXPECT_EQ(loop.run(reading.join()), R"({"bot_id":"b-peer","here":false,"runner":"Tablet","topics":[]})");
  pump([&] { return relay.deleted_blobs().size() > deleted; });
  // Looks for the answer by its id, since other blobs, such as the Response to the peer, may still
  // be on the relay.
  for (const roster::BlobIn& blob : relay.blobs()) EXPECT_NE(blob.id, answer.id);
}

}  // namespace
}  // namespace zelto::requests
