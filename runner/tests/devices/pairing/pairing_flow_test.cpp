// Both sides of a pairing against the fake relay: the offering App with a
// scripted joiner, the joining App with a scripted offerer, and two Apps
// pairing with each other.
#include <gtest/gtest.h>

#include <thread>

#include <functional>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/pairing/join_pairing.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"
#include "runner/src/devices/pairing/offer_pairing.hpp"
#include "runner/src/devices/pairing/pair_records.hpp"
#include "runner/src/devices/pairing/pairing_relay.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::pairing {
namespace {

using namespace std::chrono_literals;

// The offering App: an identity, its registered machine, the fake relay.
// Exchanges run in real time (the test loop would jump its clock past the
// deadlines while a relay call is in flight); the ten-minute limits run on
// the test loop's clock.
struct OfferingTest : sync::testing_support::SyncSetup, ::testing::Test {
  // Chooses the loop that run and start_task use. A test sets it before it starts any background
  // task, because a task left on one loop does not advance while the other one runs.
  bool real_time = false;
  boost::asio::io_context real_loop;

  // Drives the chosen loop until `task` has an outcome. Background tasks on the same loop advance
  // meanwhile, and whatever they have not finished stays queued for the next call.
  template <class T>
  T run(Task<T> task) {
    if (!real_time) return loop.run(std::move(task));
    std::optional<T> out;
    // The lambda holds `task` and `out` by reference, which works because this frame stays alive
    // while the loop below resumes the coroutine.
    boost::asio::co_spawn(
        real_loop, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
    while (!out) {
      // An io_context that ran out of work counts as stopped, and run_one would then return 0 at
      // once; restart clears that. A 0 after the restart means that no work is left, so the task
      // can never finish.
      real_loop.restart();
      if (real_loop.run_one() == 0) break;
    }
    EXPECT_TRUE(out.has_value()) << "the task stopped without an outcome";
    return std::move(*out);
  }
  // Wraps the task so that it yields a bool, since the other overload keeps its outcome in an
  // optional, which cannot hold void. The lambda captures nothing and takes the task as a
  // parameter, so the task lives in the coroutine's own frame after the lambda is gone.
  void run(Task<void> task) {
    run([](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task)));
  }
  // Starts a task beside the test without waiting for it. On the real loop it moves only while
  // some call of run is driving that loop.
  void start_task(Task<void> task) {
    if (!real_time) {
      loop.start(std::move(task));
      return;
    }
    boost::asio::co_spawn(real_loop, std::move(task), boost::asio::detached);
  }

  OfferingTest() {
    give_identity();
    give_machine(true);
    register_on_relay();
    // Has to follow give_machine, since it writes through the record which that call put in place.
    // The keys are those of the test's identity, which the joiner later expects in the reply.
    f.app().identity.machine.with_lock([&](auto& record) {
      record->identity_pubkey = identity.signing_public_key_text();
      record->content_pubkey = identity.box_public_key_text();
    });
  }

  // Goes through the same dispatch as a call from outside, so that the method's name and its
  // reading of params are tested too. The table is built once and shared by the tests; params left
  // out arrive as JSON null.
  local_api::MethodOutcome call(std::string method, json::Value params = nullptr) {
    static const local_api::MethodRegistry methods = local_api::standard_methods();
    return run(local_api::dispatch_api_request(
        methods, local_api::MethodCall{f.shared_app(), std::move(params), std::move(method)}));
  }

  // A refused start is recorded as a failure but does not stop the test: the caller gets an empty
  // offer, so a test that depends on the nonce should check that it is not empty.
  PairingOffer start() {
    auto offer = run(start_pairing(f.shared_app()));
    EXPECT_TRUE(offer.ok()) << offer.error().message();
    return offer.ok() ? *offer : PairingOffer{};
  }

  // pair.status once the wait task has settled (time moves while it polls).
  json::Value settled(const std::string& code) {
    // The loop has no limit of its own. It ends because a wait that nobody joins fails at its
    // deadline, and because an unknown code reports the state \"failed\", not \"waiting\". App and
    // code are passed by value, so they live as long as the coroutine.
    return run([](std::shared_ptr<app::App> app, std::string code) -> Task<json::Value> {
      for (;;) {
        json::Value state = pairing_status(*app, code);
        if (state.find("state")->as_string() != "waiting") co_return state;
        co_await sleep_for(100ms);
      }
    }(f.shared_app(), code));
  }

  // Lets the loop run (time moving) until `done` holds, at most 30 s of the
  // loop's time. Each step also waits a little in real time: the relay's
  // answers come over real sockets while the loop's clock jumps ahead.
  void run_until(const std::function<bool()>& done) {
    // Running out of steps is not reported as a failure, so the caller has to check the condition
    // again afterwards. 300 steps of 100 ms make the 30 s; the real sleeps add up to 3 s on top.
    run([](std::function<bool()> done) -> Task<void> {
      for (int i = 0; i < 300 && !done(); ++i) {
        std::this_thread::sleep_for(10ms);
        co_await sleep_for(100ms);
      }
    }(done));
  }

  // Counts requests whose target is exactly `path`: a POST to /v1/pair/c1/reply, say, does not
  // count towards /v1/pair.
  std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& request : relay.requests()) n += request.method == method && request.target == path;
    return n;
  }

  // A joining Device's request sealed to the offer's `ek`, after `craft`.
  json::Value joiner_request(const PairingOffer& offer, const keys::MachineKeys& joiner,
                             const std::function<void(roster::PairRequest&)>& craft = {}) {
    // Takes `ek` out of the pairing string, the way a joiner would, so a caller can pass an offer
    // with a different string to seal to the wrong key. `craft` runs before the sealing, so its
    // changes arrive inside a ciphertext that opens normally.
    const auto string = *parse_pairing_string(offer.pairing_string);
    roster::Device device{joiner.signing_public_key_text(), "Lab", "Box", "linux", "6.1",
                          joiner.box_public_key_text(), {}, 5};
    roster::PairRequest request{device.id, device.box_pubkey, device};
    if (craft) craft(request);
    return json::Object{{"ciphertext", encode_base64url(*seal_pair_request(string.ek, request))}};
  }

  // Without an error the whole state is returned as text, so that a failed comparison shows what
  // came instead, such as a completed pairing.
  std::string state_error(const json::Value& state) {
    const json::Value* error = state.find("error");
    return error ? error->as_string() : json::write_compact(state);
  }
};

TEST_F(OfferingTest, MethodsAnswerStatusCancelAndAbort) {
  real_time = true;
  // No params, a nonce of the wrong type and an empty nonce get the same answer, so none of them
  // reaches the lookup of a session.
  for (const json::Value& params : {json::Value(nullptr), json::Value(json::Object{{"nonce", 5}}),
                                    json::Value(json::Object{{"nonce", ""}})}) {
    EXPECT_EQ(call("pair.status", params).error().message(), "missing nonce");
    EXPECT_EQ(call("pair.cancel", params).error().message(), "missing nonce");
  }
  // An unknown nonce is a normal answer with a failed state, not an error of the method, so a
  // client that polls needs only one way to read the result.
  EXPECT_EQ(*call("pair.status", json::Object{{"nonce", "nope"}}),
            json::Value(json::Object{{"error", "Unknown pairing"}, {"state", "failed"}}));
  EXPECT_EQ(*call("pair.abort"), json::Value(nullptr));
  EXPECT_EQ(call("pair.accept").error().message(), "missing pairing_string");

  const auto started = call("pair.start");
  ASSERT_TRUE(started.ok()) << started.error().message();
  const std::string nonce = started->find("nonce")->as_string();
  EXPECT_TRUE(started->find("pairing_string")->as_string().starts_with("zelto://pair?relay="));
  EXPECT_EQ(*call("pair.status", json::Object{{"nonce", nonce}}), json::Value(json::Object{{"state", "waiting"}}));
  // Empties the event list, so that the check at the end sees only what the two cancels caused.
  f.take_events();
  EXPECT_EQ(*call("pair.cancel", json::Object{{"nonce", nonce}}), json::Value(nullptr));
  // Cancelling again succeeds without doing anything: the session is already gone, and the count
  // below shows that no second DELETE went out.
  EXPECT_EQ(*call("pair.cancel", json::Object{{"nonce", nonce}}), json::Value(nullptr));
  // The cancel answers before the relay has been told, so the test has to let the loop run until
  // the DELETE has arrived.
  run_until([&] { return !relay.has_pairing(nonce) && count("DELETE", "/v1/pair/" + nonce) > 0; });
  EXPECT_EQ(call("pair.status", json::Object{{"nonce", nonce}})->find("error")->as_string(), "Unknown pairing");
  EXPECT_EQ(count("DELETE", "/v1/pair/" + nonce), 1u);
  EXPECT_FALSE(relay.has_pairing(nonce));
  for (const auto& request : relay.requests()) {
    if (request.method == "DELETE") {
      EXPECT_TRUE(testing::header_value(request, "authorization")->starts_with("Bearer "));
    }
  }
  // The side that cancels hears of it from the method's answer alone; no event is sent.
  EXPECT_TRUE(f.take_events().empty());
}

TEST_F(OfferingTest, StartRefusesInOrderAndLeavesNoSession) {
  // A protocol of 1 would be refused if it were looked at, so the successful start shows that it
  // was not.
  relay.set_protocol(1);
  // Holding the identity's secret, no health call is needed.
  PairingOffer offer = start();
  EXPECT_EQ(count("GET", "/v1/health"), 0u);
  ASSERT_FALSE(offer.nonce.empty());

  // Without the identity's file the App has only its machine record, and the start now depends on
  // the protocol that the relay states.
  f.app().identity.file.with_lock([](auto& file) { file.reset(); });
  // The string \"2\" and a negative number are refused just like 1: the value must be a number,
  // and one that is high enough.
  for (const json::Value& protocol : {json::Value(1), json::Value("2"), json::Value(-1)}) {
    relay.set_protocol(protocol);
    const auto refused = run(start_pairing(f.shared_app()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), newer_relay_needed_text);
  }
  // The one POST belongs to the first start. The refusals come before the relay is asked to open a
  // pairing, so none is left behind there.
  EXPECT_EQ(count("POST", "/v1/pair"), 1u);

  relay.set_protocol(2);
  // The nonce comes from the relay and later becomes part of request paths such as
  // /v1/pair/<nonce>/request. An empty one, or one with \"../\" in it, would point those requests
  // elsewhere, so both are refused here.
  relay.script("POST /v1/pair", testing::FakeReply::with_body(200, R"({"nonce":""})"));
  EXPECT_EQ(run(start_pairing(f.shared_app())).error().message(), "no nonce");
  relay.script("POST /v1/pair", testing::FakeReply::with_body(200, R"({"nonce":"../x"})"));
  EXPECT_EQ(run(start_pairing(f.shared_app())).error().message(), "invalid relay path segment");
  // Only the first offer's session remains, so a start that fails after the relay's answer does
  // not leave one either.
  EXPECT_EQ(f.app().pairing.sessions.with_lock([](auto& s) { return s.size(); }), 1u);

  f.app().identity.machine.with_lock([](auto& record) { record.reset(); });
  EXPECT_EQ(run(start_pairing(f.shared_app())).error().message(), no_identity_text);
}

TEST_F(OfferingTest, AdmitsAGoodJoinerAfterA401AndEmptyPolls) {
  real_time = true;
  const PairingOffer offer = start();
  // An expired token: the next poll signs in again and polling goes on.
  relay.script("GET /v1/pair/" + offer.nonce + "/request", testing::FakeReply::with_body(401, R"({"error":"x"})"));
  // A ciphertext of the wrong type, like the null that follows, is treated as no request yet.
  // Polling goes on and reaches the real request below.
  relay.script("GET /v1/pair/" + offer.nonce + "/request", testing::FakeReply::with_body(200, R"({"ciphertext":7})"));
  relay.script("GET /v1/pair/" + offer.nonce + "/request",
               testing::FakeReply::with_body(200, R"({"ciphertext":null})"));
  const keys::MachineKeys joiner = keys::generate_machine_keys();
  // Differs from the 6.1 that joiner_request fills in, so the check of the stored Device shows
  // that its values come from the sealed request.
  json::Value request = joiner_request(offer, joiner, [](roster::PairRequest& r) { r.device.os_version = "7.0"; });
  // The encoder writes no padding, but another client may; the request must be admitted with it
  // too.
  request.as_object()["ciphertext"] = request.find("ciphertext")->as_string() + "==";
  relay.post_pair_request(offer.nonce, request);
  f.take_events();

  const json::Value state = settled(offer.nonce);
  const json::Value device = json::Object{{"id", joiner.signing_public_key_text()}, {"model", "Box"},
                                          {"name", "Lab"}, {"os", "linux"}};
  EXPECT_EQ(state, json::Value(json::Object{{"device", device}, {"state", "completed"}}));
  // The session outlives the pairing, so a later pair.status still gets the result.
  EXPECT_EQ(pairing_status(f.app(), offer.nonce), state);
  // Admitting the joiner also registers it with the relay, by one attestation. The joiner can then
  // sign in without making one itself.
  EXPECT_TRUE(relay.knows_machine(joiner.signing_public_key_text()));
  EXPECT_EQ(relay.attestations().size(), 1u);
  const auto stored = roster::find_device(f.app(), joiner.signing_public_key_text());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->os_version, "7.0");
  EXPECT_EQ(stored->box_pubkey, joiner.box_public_key_text());
  // The new Device counts as online and seen from the moment it is admitted, without waiting for a
  // presence message.
  f.app().roster.state.with_lock([&](const roster::RosterState& s) {
    EXPECT_TRUE(s.online_machines.contains(stored->id));
    EXPECT_TRUE(s.device_seen.contains(stored->id));
  });
  const auto names = f.take_event_names();
  const auto roster_at = std::find(names.begin(), names.end(), "roster.changed");
  const auto completed_at = std::find(names.begin(), names.end(), "pair.completed");
  // Whoever hears pair.completed has already been told of the roster change. A missing
  // roster.changed fails too: its position would be the end, which is not before completed_at.
  EXPECT_TRUE(roster_at < completed_at && completed_at != names.end());

  // The reply opens with the joiner's key and carries a tag it can check.
  const auto posted = relay.pair_reply(offer.nonce);
  ASSERT_TRUE(posted);
  const auto sealed = posted_ciphertext(*posted);
  const auto reply = unseal_pair_reply(joiner, **sealed);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->identity_pubkey, identity.signing_public_key_text());
  EXPECT_EQ(reply->relay_url, relay.url());
  const auto string = *parse_pairing_string(offer.pairing_string);
  // Computed from what the joiner holds, its own box secret and the `ek` of the pairing string,
  // while the tag was made with the offering side's secret.
  const auto auth_key = *pair_reply_auth_key(joiner.box_secret(), *keys::decode_key32(string.ek));
  EXPECT_TRUE(pair_reply_auth_matches(auth_key, *reply));
}

// Each case spoils one thing in an otherwise good request. The offer must then fail with that
// error and post no reply, and after all of them neither the relay nor the roster may know the
// joiner.
TEST_F(OfferingTest, AdmissionRefusals) {
  real_time = true;
  struct Case {
    std::string name;
    std::function<json::Value(OfferingTest&, const PairingOffer&)> request;
    std::string error;
  };
  const keys::MachineKeys joiner = keys::generate_machine_keys();
  const Case cases[] = {
      {"not base64url", [](OfferingTest&, const PairingOffer&) { return json::Value(json::Object{{"ciphertext", "!!"}}); },
       "bad ciphertext: "},
      {"another key",
       [&](OfferingTest& t, const PairingOffer& offer) {
         // Only the pairing string given to joiner_request changes. The request is still posted
         // under the real nonce, so it reaches the offer and fails when it is opened.
         const std::string other = keys::generate_machine_keys().box_public_key_text();
         PairingOffer wrong = offer;
         wrong.pairing_string = build_pairing_string("r", "i", other, "n");
         return t.joiner_request(wrong, joiner);
       },
       "unseal failed: not addressed to this key"},
      {"short key",
       [&](OfferingTest& t, const PairingOffer& offer) {
         return t.joiner_request(offer, joiner, [](roster::PairRequest& r) {
           // The id is shortened along with the key, so that the two still agree and the key's
           // length is the only thing wrong.
           r.machine_pubkey = encode_base64url(std::vector<std::uint8_t>(31, 1));
           r.device.id = r.machine_pubkey;
         });
       },
       std::string(bad_joining_key_text)},
      {"id differs",
       [&](OfferingTest& t, const PairingOffer& offer) {
         return t.joiner_request(offer, joiner, [](roster::PairRequest& r) { r.device.id = "other"; });
       },
       std::string(metadata_mismatch_text)},
      {"bad box key",
       [&](OfferingTest& t, const PairingOffer& offer) {
         // Only the outer box key is spoiled; the Device's own copy stays good. The error is about
         // the length, so a bad key is not reported as a mismatch.
         return t.joiner_request(offer, joiner, [](roster::PairRequest& r) { r.box_pubkey = "abc"; });
       },
       "expected 32 bytes"},
  };
  for (const Case& c : cases) {
    // A failed offer is settled and admits nobody afterwards, so each case opens its own.
    const PairingOffer offer = start();
    relay.post_pair_request(offer.nonce, c.request(*this, offer));
    const std::string error = state_error(settled(offer.nonce));
    // Compared by prefix, because some errors go on with details of the particular input.
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    EXPECT_FALSE(relay.pair_reply(offer.nonce)) << c.name;
  }
  EXPECT_FALSE(relay.knows_machine(joiner.signing_public_key_text()));
  EXPECT_EQ(relay.attestations().size(), 0u);
  EXPECT_EQ(f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.devices.size(); }), 0u);
}

// Runs on the test loop, whose clock jumps ahead, so the ten-minute limit passes without a real
// wait.
TEST_F(OfferingTest, NobodyJoinsAndCancelWhilePolling) {
  const PairingOffer quiet = start();
  EXPECT_EQ(state_error(settled(quiet.nonce)), nobody_joined_text);
  // The session stays so that its error can be read, but its secret is wiped as soon as nobody can
  // join any more.
  f.app().pairing.sessions.with_lock([&](auto& s) { EXPECT_FALSE(s.at(quiet.nonce).pairing_secret); });

  const PairingOffer cancelled = start();
  // Lets the polling get under way, so that the session is removed in the middle of it and not
  // before the first request.
  run(sleep_for(3s));
  run(remove_pairing_session(f.shared_app(), cancelled.nonce));
  // Read at once and again after the DELETE: a poll that was still in flight must not bring the
  // session back or put an error of its own in its place.
  EXPECT_EQ(pairing_status(f.app(), cancelled.nonce).find("error")->as_string(), "Unknown pairing");
  // The fake relay drops the pairing before it logs the request.
  run_until([&] { return !relay.has_pairing(cancelled.nonce) && count("DELETE", "/v1/pair/" + cancelled.nonce) > 0; });
  EXPECT_EQ(pairing_status(f.app(), cancelled.nonce).find("error")->as_string(), "Unknown pairing");
  EXPECT_EQ(count("DELETE", "/v1/pair/" + cancelled.nonce), 1u);
}

// The joining App, against a scripted offerer or the offering App itself.
struct JoiningTest : OfferingTest {
  testing::AppFixture joining{testing::AppFixture::Unopened{}};
  // The scripted offerer's half of the key pair; its public key is the `ek` of the pairing strings
  // made here. The offering App makes its own, so TwoAppsPair does not use this one.
  keys::SecretKey pairing_secret = keys::random_secret();
  // The relay's nonce for the scripted pairing. A running offerer reads it anew at each poll, so
  // it must not change before that offerer has answered.
  std::string code = "c1";

  JoiningTest() { joining.open(); }

  // Also opens the pairing on the relay, so calling it has an effect there: without that, a join
  // would be told that the code was withdrawn.
  std::string pairing_string(std::string id = {}) {
    relay.open_pairing(code);
    return build_pairing_string(relay.url(), id.empty() ? identity.signing_public_key_text() : id,
                                encode_base64url(keys::x25519_public_key(pairing_secret)), code);
  }

  // A reply that the joiner accepts. The tag is made last, over the finished members, so a test
  // that changes one of them afterwards leaves a stale tag behind.
  PairReply good_reply(const roster::PairRequest& request) {
    PairReply reply{identity.signing_public_key_text(), identity.box_public_key_text(),
                    encode_base64url(std::vector<std::uint8_t>(32, 9)), relay.url(), std::nullopt};
    const auto key = *pair_reply_auth_key(pairing_secret, *keys::decode_key32(request.box_pubkey));
    reply.auth = pair_reply_auth(key, reply);
    return reply;
  }

  // Plays the offering Device: waits for the request, answers `craft`'s.
  Task<void> offerer(std::function<json::Value(const roster::PairRequest&)> craft) {
    for (;;) {
      if (auto posted = relay.pair_request(code)) {
        const auto sealed = posted_ciphertext(*posted);
        const auto request = unseal_pair_request(pairing_secret, **sealed);
        EXPECT_TRUE(request.ok());
        relay.post_pair_reply(code, craft(*request));
        co_return;
      }
      co_await sleep_for(100ms);
    }
  }

  // Seals to the box key named in `request`, so a caller picks another recipient by passing a
  // changed request.
  json::Value sealed(const roster::PairRequest& request, const PairReply& reply) {
    return json::Object{{"ciphertext", encode_base64url(*seal_pair_reply(request.box_pubkey, reply))}};
  }

  // With an empty `craft` no offerer is started, so a join that gets as far as waiting finds
  // nobody there. Otherwise the offerer is queued first and works while the join runs.
  Result<json::Value> join(std::string text, std::optional<std::string> name,
                           std::function<json::Value(const roster::PairRequest&)> craft) {
    if (craft) start_task(offerer(std::move(craft)));
    return run(join_by_pairing_string(joining.shared_app(), std::move(text), std::move(name)));
  }

  using Outcome = std::shared_ptr<std::optional<Result<json::Value>>>;
  // A join started beside the test; its outcome lands in the slot.
  Outcome start_join(std::string text) {
    // The slot is shared between the test and the task, so it stays valid whichever of them ends
    // first. It stays empty until the join has finished.
    auto out = std::make_shared<std::optional<Result<json::Value>>>();
    start_task([](std::shared_ptr<app::App> app, std::string text, Outcome out) -> Task<void> {
      out->emplace(co_await join_by_pairing_string(app, std::move(text), std::nullopt));
    }(joining.shared_app(), std::move(text), out));
    return out;
  }
  // Gives the same \"(not failed)\" for a join that succeeded and for one that did not end in
  // time, so a test can compare the result with the expected error directly.
  std::string ended(const Outcome& outcome) {
    run_until([&] { return outcome->has_value(); });
    return outcome->has_value() && !(*outcome)->ok() ? (*outcome)->error().message() : "(not failed)";
  }

  // A failed join may leave nothing behind: no machine.json on disk, no machine record in memory
  // and no pending wait that would stand in the way of the next try.
  void expect_unchanged() {
    EXPECT_EQ(testing::file_text(data_folder::machine_json_path(joining.home())), "(missing)");
    EXPECT_FALSE(identity::holds_machine_record(joining.app()));
    EXPECT_FALSE(joining.app().pairing.wait.with_lock([](auto& p) { return p.has_value(); }));
  }
};

TEST_F(JoiningTest, RefusalsLeaveTheDeviceAsItWas) {
  real_time = true;
  using Craft = std::function<json::Value(const roster::PairRequest&)>;
  struct Case {
    std::string name;
    std::string error;
    Craft craft;
    // Whether the relay knows the code at all; false plays an offer that was taken back.
    bool open = true;
    // Whether somebody has posted a request under the code before this join, which makes the code
    // spent.
    bool used = false;
  };
  const Case cases[] = {
      {"other identity", std::string(other_identity_text),
       [this](const roster::PairRequest& r) {
         PairReply reply = good_reply(r);
         // The tag no longer fits either, yet the error names the identity: that check comes
         // before the one of the tag.
         reply.identity_pubkey += "x";
         return sealed(r, reply);
       }},
      {"short account key", "expected 32 bytes",
       [this](const roster::PairRequest& r) {
         PairReply reply = good_reply(r);
         // Again the tag is stale as well, so the expected error shows that the key's length is
         // checked first.
         reply.account_dek = encode_base64url(std::vector<std::uint8_t>(31, 1));
         return sealed(r, reply);
       }},
      {"no auth", std::string(unauthenticated_reply_text),
       [this](const roster::PairRequest& r) {
         PairReply reply = good_reply(r);
         reply.auth.reset();
         return sealed(r, reply);
       }},
      {"relay's own account key", std::string(unauthenticated_reply_text),
       [this](const roster::PairRequest& r) {
         PairReply reply = good_reply(r);
         // The key has the right length and the reply is sealed to the right joiner, so the tag
         // alone gives the change away. A relay can seal such a reply, since sealing takes only a
         // public key.
         reply.account_dek = encode_base64url(std::vector<std::uint8_t>(32, 3));
         return sealed(r, reply);
       }},
      {"sealed to another key", "unseal failed: not addressed to this key",
       [this](const roster::PairRequest& r) {
         roster::PairRequest other = r;
         // The joiner can open only what was sealed to its own box key, so it fails here before it
         // sees any member, the valid tag included.
         other.box_pubkey = keys::generate_machine_keys().box_public_key_text();
         return sealed(other, good_reply(r));
       }},
      {"not base64url", "bad ciphertext: ",
       [](const roster::PairRequest&) { return json::Value(json::Object{{"ciphertext", "*"}}); }},
      {"withdrawn code", std::string(code_withdrawn_text), {}, false},
      {"used code", std::string(code_used_text), {}, true, true},
  };
  for (const Case& c : cases) {
    // The request count grows with each join, so each case gets a code that no earlier one has
    // opened or used.
    code = fmt::format("c{}", relay.request_count());
    if (c.open) relay.open_pairing(code);
    // An empty object is enough: the code counts as used because something was posted, not because
    // of what it says.
    if (c.used) relay.post_pair_request(code, json::Object{});
    const std::string text = build_pairing_string(relay.url(), identity.signing_public_key_text(),
                                                  encode_base64url(keys::x25519_public_key(pairing_secret)), code);
    const auto joined = join(text, std::nullopt, c.craft);
    ASSERT_FALSE(joined.ok()) << c.name;
    EXPECT_TRUE(joined.error().message().starts_with(c.error)) << c.name << ": " << joined.error().message();
    expect_unchanged();
  }
  EXPECT_EQ(join("zelto://pair?id=x", std::nullopt, {}).error().message(), missing_field_text);
  // The code c9 was never opened, and still the error is about the key: a bad `ek` is refused
  // before the relay is asked.
  const std::string bad_ek = build_pairing_string(relay.url(), "i", "abc", "c9");
  EXPECT_EQ(join(bad_ek, std::nullopt, {}).error().message(), "expected 32 bytes");
  expect_unchanged();
}

// The pairing's secrets would cross the network in the clear: refused
// before any request, as a closed port on the named host shows (a request
// would fail with "relay unreachable").
TEST_F(JoiningTest, APlainHttpRelayOnAnotherHostIsRefused) {
  // The refusal applies only while plain HTTP is not allowed for this client, so a fixture that
  // allowed it would make the cases below meaningless.
  ASSERT_FALSE(relay_link::relay_client(joining.app()).client_state().plain_http_allowed());
  const std::size_t requests = relay.request_count();
  // Covers a scheme in capitals, an address without a port, and ws, which is as unencrypted as
  // http.
  for (const std::string relay_url : {"http://192.0.2.1:1", "HTTP://192.0.2.7", "ws://10.0.0.1:1"}) {
    const std::string text = build_pairing_string(relay_url, identity.signing_public_key_text(),
                                                  encode_base64url(keys::x25519_public_key(pairing_secret)), "c1");
    const auto joined = join(text, std::nullopt, {});
    ASSERT_FALSE(joined.ok()) << relay_url;
    EXPECT_EQ(joined.error().message(), relay::relay_url_needs_https_text) << relay_url;
  }
  EXPECT_EQ(relay.request_count(), requests);
  expect_unchanged();
}

TEST_F(JoiningTest, NoAnswerInTimeAndAbort) {
  // Nobody plays the offering side, so the join waits until its deadline on the test loop's clock.
  const auto quiet = join(pairing_string(), std::nullopt, {});
  EXPECT_EQ(quiet.error().message(), no_answer_text);

  code = "c2";
  auto first = start_join(pairing_string());
  // Gives the join time to reach its wait; a cancel before that would find nothing to end.
  run(sleep_for(2s));
  cancel_pairing_wait(joining.app());
  EXPECT_EQ(ended(first), pairing_cancelled_text);
  expect_unchanged();

  code = "c3";
  auto older = start_join(pairing_string());
  run(sleep_for(2s));
  code = "c4";
  // An App has one wait at a time, so a second join takes the place of the first and ends it as
  // cancelled.
  auto newer = start_join(pairing_string());
  EXPECT_EQ(ended(older), pairing_cancelled_text);
  // The older join has ended by now, and its clean-up must not have removed the wait that belongs
  // to the newer one. Otherwise the cancel below would have no effect.
  EXPECT_TRUE(joining.app().pairing.wait.with_lock([](auto& p) { return p.has_value(); }));
  cancel_pairing_wait(joining.app());
  EXPECT_EQ(ended(newer), pairing_cancelled_text);
}

TEST_F(JoiningTest, TwoAppsPair) {
  real_time = true;
  const PairingOffer offer = start();
  joining.take_events();
  // Spaces and the line break around a pasted pairing string are ignored, whereas the Device's
  // name is kept exactly as given, as the result below shows.
  const auto joined = run(join_by_pairing_string(joining.shared_app(), "  " + offer.pairing_string + "\n",
                                                      std::string("  Ada  ")));
  ASSERT_TRUE(joined.ok()) << joined.error().message();
  const auto record = identity::machine_record(joining.app());
  ASSERT_TRUE(record);
  EXPECT_EQ(*joined, json::Value(json::Object{{"id", keys::machine_keys_from_text(record->machine_secret)
                                                         ->signing_public_key_text()},
                                              {"identity_id", identity::short_fingerprint(identity.signing_public_key_text())},
                                              {"name", "  Ada  "},
                                              {"os", record->os}}));
  EXPECT_TRUE(record->registered);
  EXPECT_EQ(record->relay_url, relay.url());
  // Both Apps now hold the same account key, which came to the joiner inside the sealed reply.
  EXPECT_EQ(record->account_dek, identity::machine_record(f.app())->account_dek);
  EXPECT_EQ(relay_link::relay_url(joining.app()), relay.url());
  // The joiner becomes a machine of the identity without receiving the identity's own file, which
  // stays with the offering App.
  EXPECT_FALSE(identity::holds_identity_file(joining.app()));
  // The record on disk equals the one in memory, so a restart would find the same pairing.
  EXPECT_EQ(*identity::read_machine_file(data_folder::machine_json_path(joining.home())).record, *record);
  joining.app().roster.state.with_lock([](const roster::RosterState& s) { EXPECT_EQ(s.devices.size(), 1u); });
  const auto names = joining.take_event_names();
  const std::vector<std::string> expected = {"pair.posted", "identity.changed", "snapshot"};
  std::vector<std::string> seen;
  // Other events may come in between; only these three are kept, and their order is compared.
  for (const auto& name : names) {
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) seen.push_back(name);
  }
  EXPECT_EQ(seen, expected);

  // The join can return before the offering side has noted its success, so that side is driven on
  // until it settles.
  EXPECT_EQ(settled(offer.nonce).find("state")->as_string(), "completed");
  // The joined machine signs in without an attestation of its own.
  const std::size_t attestations = relay.attestations().size();
  const auto keys = *keys::machine_keys_from_text(record->machine_secret);
  EXPECT_TRUE(run(relay::relay_access_token(relay_link::relay_client(joining.app()).client_state(), relay.url(), keys)).ok());
  EXPECT_EQ(relay.attestations().size(), attestations);
  // Being paired is checked before the code: the string is already used, but the error is not the
  // one for a used code.
  EXPECT_EQ(run(join_by_pairing_string(joining.shared_app(), offer.pairing_string, std::nullopt)).error().message(),
            already_paired_text);
}

}  // namespace
}  // namespace zelto::pairing
