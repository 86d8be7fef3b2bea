/*
 * Checks how this Runner answers requests that another Device of the identity signed: who may ask,
 * what runs, and what goes back. A request can enter at three depths. run_device_request only runs
 * the verb, answer_device_request adds the checks, the sealed Response and the deletion of the
 * blob, and DeviceRequests runs such answers concurrently up to a bound. A scripted memory records
 * the verbs that really ran and holds reads of the bot slow until its gate opens. Taking the
 * outbox empties it, so each look shows just the answers since the last one.
 */
#include "runner/src/api/device_requests/answer_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/base/base64.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/api/device_requests/device_requests.hpp"
#include "runner/src/devices/sync/blob_application.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/device_pair.hpp"
#include "runner/tests/support/scripted_memory.hpp"

namespace zelto::device_requests {
namespace {

using Lines = std::vector<std::string>;

// The lines of the requests target without the padding before the level.
struct RequestsLog {
  // Capturing starts with the object, so a test makes it right before the answer whose lines it
  // compares.
  testing::LogCapture capture{"zelto::requests=debug"};
  Lines lines() const {
    Lines lines = capture.lines();
    for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    return lines;
  }
};

// This Runner hosts "b1" and "slow"; the peer hosts "b-away".
struct AnsweringRunner : testing::DevicePair {
  std::shared_ptr<testing::ScriptedMemory> memory = std::make_shared<testing::ScriptedMemory>();

  AnsweringRunner() {
    for (const char* id : {"b1", "slow"}) {
      roster::Bot bot = testing::AppFixture::sample_bot(id, "Ada");
      bot.runner_id = own_id();
      f.add_bot(bot);
    }
    roster::Bot away = testing::AppFixture::sample_bot("b-away", "Bea");
    away.runner_id = peer_id();
    f.add_bot(away);
  }

  RequestHandlers handlers() const { return RequestHandlers{memory}; }
  void answer(roster::Request request, std::string blob_id = "blob-1") {
    // Runs the loop until the whole answer is done, so a request for slow must not go through
    // here: its read waits for a gate that nothing would open.
    loop.run(answer_device_request(f.shared_app(), std::move(request), std::move(blob_id), handlers()));
  }
  // The one Response queued since the last look, opened by the peer: in
  // the store's outbox, or for a tunnel's message in memory.
  roster::Response the_response(bool in_memory = false) {
    // Empties both queues whatever the caller expects, so an answer in the wrong one fails the
    // test and does not linger into the next look.
    std::vector<store::OutboxEntry> queued = take_outbox();
    EXPECT_EQ(queued.empty(), in_memory) << "the answer went through the store's outbox";
    while (std::optional<store::OutboxEntry> passing = relay_link::take_passing_blob(f.app())) {
      EXPECT_TRUE(in_memory) << "the answer waited in memory";
      queued.push_back(std::move(*passing));
    }
    EXPECT_EQ(queued.size(), 1u);
    if (queued.size() != 1) return {};
    EXPECT_EQ(queued[0].kind, "response");
    EXPECT_EQ(queued[0].recipient, std::optional<std::string>(peer_id()));
    return open_response(queued[0]);
  }
  static json::Value body(std::string_view text) { return json::parse(text).value(); }
  // Runs the loop, and lets the blocking pool post back, until `count`
  // request blobs were deleted; gives how many were.
  // Runs the loop until `count` request blobs are deleted (or a minute
  // passes), looking after every handler, then until it is idle. A request
  // held at a gate keeps blocking work unfinished, and the loop counts as
  // idle only after such work has been still for a while, so stopping at
  // idle on every turn would cost that while per request.
  std::size_t wait_for_deletions(std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Uses the real clock, not the fixture's, since blocking work takes real time. On giving up,
    // the returned count is too small and the caller's comparison fails.
    while (f.job_blobs().deleted().size() < count && std::chrono::steady_clock::now() < give_up) {
      // An io_context that ran out of work is stopped and runs nothing more until it is restarted.
      loop.context().restart();
      // At most one handler per turn, so the count is looked at after each. If none was ready, a
      // short sleep gives the blocking pool time to post.
      if (loop.context().poll_one() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    loop.run_until_idle();
    return f.job_blobs().deleted().size();
  }
};

// AnsweringRunner stays free of the gtest base, so a test can also build further Runners as plain
// objects, as the unknown-asker table does.
struct AnswerRequest : AnsweringRunner, ::testing::Test {};

TEST_F(AnswerRequest, AVerbOfAKnownDeviceIsAnsweredSealedToItAndTheBlobGoes) {
  RequestsLog log;
  answer(peer_request("req-1", "memory.read", body(R"({"bot_id":"b1"})")));
  const roster::Response response = the_response();
  EXPECT_EQ(response.request_id, "req-1");
  EXPECT_EQ(json::write_compact(response.body), R"({"read":"b1"})");
  EXPECT_EQ(response.error, std::nullopt);
  EXPECT_EQ(f.job_blobs().deleted(), Lines{"blob-1"});
  EXPECT_EQ(memory->calls(), Lines{"read b1"});
  EXPECT_TRUE(log.lines().empty());
}

// Every refusal is answered with a null body and its text, logged with the
// verb, signer and reason, and the verb does not run.
TEST_F(AnswerRequest, RefusalsAreAnsweredAndTheVerbDoesNotRun) {
  const json::Value read_b1 = body(R"({"bot_id":"b1"})");
  struct Case {
    std::string name;
    std::function<roster::Request(AnsweringRunner&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"unsigned",
       [&](AnsweringRunner& t) {
         roster::Request r = t.peer_request("req-u", "memory.read", read_b1);
         r.signature.reset();
         return r;
       },
       "unsigned"},
      {"changed after signing",
       [&](AnsweringRunner& t) {
         roster::Request r = t.peer_request("req-c", "memory.read", read_b1);
         // Changed without signing again, so the signature still covers the body for b1.
         r.body = t.body(R"({"bot_id":"slow"})");
         return r;
       },
       "the signature is not the sender's"},
      {"an hour and a second old",
       [&](AnsweringRunner& t) {
         roster::Request r = t.peer_request("req-o", "memory.read", read_b1);
         // One second past the hour. Signing again matters: without it the row would fail on the
         // signature and prove nothing about age.
         r.created_at -= 3601;
         signing::sign_request(t.peer, r);
         return r;
       },
       "the request is stale"},
      {"ten minutes and a second ahead",
       [&](AnsweringRunner& t) {
         roster::Request r = t.peer_request("req-a", "memory.read", read_b1);
         r.created_at += 601;
         signing::sign_request(t.peer, r);
         return r;
       },
       "the request is stale"},
      {"handled before", [&](AnsweringRunner& t) { return t.peer_request("req-1", "memory.read", read_b1); },
       "already handled"},
  };
  // Handles req-1 once, so that the last row is a repeat of a request already recorded. Its answer
  // is dropped so that the_response finds one per row.
  answer(peer_request("req-1", "memory.read", read_b1), "blob-first");
  (void)take_outbox();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestsLog log;
    const roster::Request request = c.make(*this);
    answer(request, "blob-" + c.name);
    const roster::Response response = the_response();
    EXPECT_EQ(response.request_id, request.id);
    EXPECT_TRUE(response.body.is_null());
    EXPECT_EQ(response.error, std::optional<std::string>("refused: " + c.reason));
    EXPECT_EQ(log.lines(), Lines{"WARN refused a request verb=memory.read signer=" + peer_id() + " reason=" + c.reason});
    EXPECT_EQ(f.job_blobs().deleted().back(), "blob-" + c.name);
  }
  EXPECT_EQ(memory->calls(), Lines{"read b1"});
}

TEST_F(AnswerRequest, TheWindowHoldsInsideItsEdgesAndTunnelDataIsNotRecorded) {
  roster::Request early = peer_request("req-early", "memory.read", body(R"({"bot_id":"b1"})"));
  // 3599 seconds old and 599 ahead are each one second inside the limits; both are signed again
  // because created_at is part of the signed text.
  early.created_at -= 3599;
  signing::sign_request(peer, early);
  roster::Request ahead = peer_request("req-ahead", "memory.read", body(R"({"bot_id":"b1"})"));
  ahead.created_at += 599;
  signing::sign_request(peer, ahead);
  answer(early);
  answer(ahead);
  EXPECT_EQ(memory->calls(), (Lines{"read b1", "read b1"}));
  EXPECT_EQ(take_outbox().size(), 2u);
  // The sequenced tunnel verbs are not kept as handled pairs: the same one
  // twice reaches its family twice (which refuses repeats by their `seq`).
  // Their answers mean nothing after a restart: they wait in memory.
  for (int i = 0; i < 2; ++i) {
    // Had the first been recorded, the second would answer refused: already handled. Getting
    // path_lost both times shows that each reached the tunnels.
    answer(peer_request("req-data", "conn.data", body(R"({"conn":"c1","seq":0})")));
    EXPECT_EQ(the_response(true).error, std::optional<std::string>("path_lost: no connection c1"));
  }
}

TEST_F(AnswerRequest, TheSapBridgeAsksOnlyForConnections) {
  std::filesystem::create_directories(f.home() / "sap");
  // Naming the peer's id in this state file is what makes it this computer's own bridge; its
  // roster entry is left alone.
  f.folder().write("sap/state.json", R"({"bridge":["https://bridge.test",")" + peer_id() + R"(","box"],"connections":[]})");
  struct Case {
    std::string verb;
    std::string error;
  };
  // The verb con shows that a mere beginning of conn does not pass, and that the bridge rule comes
  // before the check for unknown verbs. conn.open does get through and fails later, on its missing
  // parameter.
  const Case cases[] = {
      {"memory.read", "refused: a bridge asks only for SAP connections"},
      {"con", "refused: a bridge asks only for SAP connections"},
      {"conn.open", "bad_request: conn is required"},
  };
  for (const Case& c : cases) {
    answer(peer_request("req-" + c.verb, c.verb, body(R"({"bot_id":"b1"})")));
    EXPECT_EQ(the_response().error, std::optional<std::string>(c.error)) << c.verb;
  }
  EXPECT_TRUE(memory->calls().empty());
}

// A bridge that another Device of the identity paired reaches this Runner
// as a roster Device whose os is "server": it may ask for tunnels only, and
// only this computer's own bridge opens them here.
TEST_F(AnswerRequest, ABridgePairedElsewhereIsHeldToTheBridgeRules) {
  roster::Device bridge = peer_device();
  bridge.name = "Kelvane Gateway";
  bridge.os = "server";
  // No sap/state.json is written here, so the peer is not this computer's bridge, and its os alone
  // brings it under the rules.
  replace_peer(bridge);
  struct Case {
    std::string verb;
    std::string body;
    std::string error;
  };
  // The two refusals come from different rules: the first verb is not for bridges at all, the
  // second is, but is then stopped for not coming from this computer's bridge.
  const Case cases[] = {
      {"memory.read", R"({"bot_id":"b1"})", "refused: a bridge asks only for SAP connections"},
      {"conn.open", R"({"conn":"c1","system":"S1"})", "refused: only this computer's bridge opens connections"},
  };
  for (const Case& c : cases) {
    answer(peer_request("req-" + c.verb, c.verb, body(c.body)));
    EXPECT_EQ(the_response().error, std::optional<std::string>(c.error)) << c.verb;
  }
  EXPECT_TRUE(memory->calls().empty());
}

TEST_F(AnswerRequest, AnUnknownAskerGetsNoAnswerAndAFailedSealSendsNone) {
  struct Case {
    std::string name;
    std::function<void(AnsweringRunner&)> prepare;
    Lines log;
    Lines calls;
  };
  const keys::MachineKeys stranger = keys::generate_machine_keys();
  // The rows break the path at different points. Without a roster entry or a box key there is
  // nobody to seal an answer to, so the verb does not run. A box key that is present but unusable
  // is noticed only at sealing, after the verb ran, so its effect stands though no answer is sent.
  const Case cases[] = {
      {"a key that is no roster Device",
       [&](AnsweringRunner& t) { t.peer = stranger; },
       {"WARN a request from a Device this Runner does not know verb=memory.read"},
       {}},
      {"a Device without a box key",
       [](AnsweringRunner& t) {
         roster::Device device = t.peer_device();
         device.box_pubkey.clear();
         t.replace_peer(device);
       },
       {"WARN a request from a Device this Runner does not know verb=memory.read"},
       {}},
      {"a box key that does not seal",
       [](AnsweringRunner& t) {
         roster::Device device = t.peer_device();
         device.box_pubkey = "c2hvcnQ";
         t.replace_peer(device);
       },
       {"WARN sealing a response error=" + identity::sealer(f.app()).seal_box("c2hvcnQ", "x").error().message()},
       {"read b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringRunner t;
    c.prepare(t);
    RequestsLog log;
    t.answer(t.peer_request("req-1", "memory.read", body(R"({"bot_id":"b1"})")), "blob-x");
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_TRUE(t.take_outbox().empty());
    EXPECT_EQ(t.f.job_blobs().deleted(), Lines{"blob-x"});
    EXPECT_EQ(t.memory->calls(), c.calls);
  }
}

// Verbs of memory, permission and bash have to match in full, so memory.readx and
// permission.answers have no family. plugins goes by its prefix: plugins.frobnicate is sent to
// that family, which then answers that it is unknown. A bare mcp or conn without the dot has no
// family either.
TEST(RequestFamily, TheVerbPicksItsFamilyByteForByte) {
  struct Case {
    std::string verb;
    RequestFamily family;
  };
  const Case cases[] = {
      {"memory.read", RequestFamily::memory},
      {"memory.write", RequestFamily::memory},
      {"memory.readx", RequestFamily::none},
      {"Memory.read", RequestFamily::none},
      {"plugins.install", RequestFamily::plugins},
      {"plugins.frobnicate", RequestFamily::plugins},
      {"permission.answer", RequestFamily::plugins},
      {"permission.answers", RequestFamily::none},
      {"mcp.list", RequestFamily::mcp},
      {"mcp", RequestFamily::none},
      {"bash.stop", RequestFamily::command_cards},
      {"bash.stdin", RequestFamily::command_cards},
      {"bash.kill", RequestFamily::none},
      {"conn.open", RequestFamily::tunnels},
      {"conn", RequestFamily::none},
      {"", RequestFamily::none},
  };
  for (const Case& c : cases) EXPECT_EQ(request_family(c.verb), c.family) << c.verb;
}

TEST_F(AnswerRequest, TheVerbsAnswerWithTheirOwnTexts) {
  struct Case {
    std::string verb;
    std::string body;
    std::string outcome;  // the answer's compact JSON, or "error: …"
  };
  // The rows also fix which lack is named first: memory.write asks for the text before the bot_id.
  // A value of the wrong type counts as absent, so bot_id 5 is missing and expected_hash 7 means
  // no hash was given.
  const Case cases[] = {
      {"memory.readx", "{}", "error: Unknown request memory.readx"},
      {"mcp", "{}", "error: Unknown request mcp"},
      {"", "{}", "error: Unknown request "},
      {"plugins.frobnicate", "{}", "error: Unknown request plugins.frobnicate"},
      {"plugins.connect", "{}", "error: missing plugin_id"},
      {"plugins.sign_in.finish", R"({"plugin_id":"p"})", "error: missing sign_in"},
      {"plugins.sign_in.cancel", R"({"sign_in":"s"})", "error: missing plugin_id"},
      {"permission.answer", R"({"message_id":"m","decision":"yes"})", "error: decision is allow, always, or deny"},
      {"mcp.list2", "{}", "error: Unknown request mcp.list2"},
      {"mcp.parse", R"({"text":"{}"})", "error: Unknown request mcp.parse"},
      {"mcp.get", R"({"name":"   "})", "error: missing name"},
      {"mcp.get", R"({"name":"files"})", "error: No server named files in mcp.json."},
      {"memory.read", "{}", "error: missing bot_id"},
      {"memory.read", R"({"bot_id":5})", "error: missing bot_id"},
      {"memory.read", R"({"bot_id":"b-away"})", "error: Bea runs on Rig, not here."},
      {"memory.read", R"({"bot_id":"b1"})", R"({"read":"b1"})"},
      {"memory.write", R"({"text":5})", "error: missing text"},
      {"memory.write", R"({"text":"x"})", "error: missing bot_id"},
      {"memory.write", R"({"text":"x","bot_id":"b1","expected_hash":7})", R"({"hash":"h2"})"},
      {"memory.write", R"({"text":"y","bot_id":"b1","expected_hash":"h1"})", R"({"hash":"h2"})"},
      {"bash.stop", R"({"message_id":"m"})", "error: missing chat_id"},
      {"bash.stdin", R"({"chat_id":"c1"})", "error: missing message_id"},
      {"bash.stop", R"({"chat_id":"c1","message_id":"nope"})", "error: Unknown message"},
      {"conn.data", "{}", "error: bad_request: conn is required"},
      {"conn.open", R"({"conn":"c1"})", "error: refused: only this computer's bridge opens connections"},
  };
  for (const Case& c : cases) {
    // One id serves every row; this entry point does not check for repeats, which
    // answer_device_request does.
    const roster::Request request = peer_request("req", c.verb, body(c.body));
    const Result<json::Value> outcome = loop.run(run_device_request(f.shared_app(), request, handlers()));
    EXPECT_EQ(outcome.ok() ? json::write_compact(*outcome) : "error: " + outcome.error().message(), c.outcome)
        << c.verb << " " << c.body;
  }
  // Just the calls that passed their checks arrive. (none) stands for the expected_hash of 7,
  // which was dropped, and h1 for the text that was passed on.
  EXPECT_EQ(memory->calls(), (Lines{"read b1", "edit b1 x (none)", "edit b1 y h1"}));
}

// One slow verb holds up no other request: each runs in a task of its own.
TEST_F(AnswerRequest, FiftyConcurrentRequestsAnswerWhileOneWaits) {
  DeviceRequests requests(handlers());
  // The spawn finishes once the handler has been started, not when it has answered; otherwise this
  // line would wait on the closed gate.
  loop.run(requests.spawn_request_handler(f.shared_app(), peer_request("req-slow", "memory.read", body(R"({"bot_id":"slow"})")),
                                          "blob-slow"));
  for (int i = 0; i < 49; ++i) {
    const std::string id = "req-" + std::to_string(i);
    loop.run(requests.spawn_request_handler(f.shared_app(), peer_request(id, "memory.read", body(R"({"bot_id":"b1"})")),
                                            "blob-" + std::to_string(i)));
  }
  // The count is of all deletions so far: 49 with slow still held, then 50 after the gate opens.
  EXPECT_EQ(wait_for_deletions(49), 49u);
  std::vector<store::OutboxEntry> queued = take_outbox();
  EXPECT_EQ(queued.size(), 49u);
  memory->open_gate();
  EXPECT_EQ(wait_for_deletions(50), 50u);
  const auto last = take_outbox();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(open_response(last[0]).request_id, "req-slow");
  EXPECT_EQ(f.job_blobs().deleted().back(), "blob-slow");
}

// Past the gate's bound a request is answered busy without running, and
// the same request sent again once there is room runs: the busy answer
// recorded nothing that would refuse it as a replay.
TEST_F(AnswerRequest, PastTheBoundARequestIsAnsweredBusyAndRunsWhenSentAgain) {
  requests::RequestLimits limits;
  // With room for one request, the held req-slow fills the bound, and the next is turned away.
  limits.requests = 1;
  DeviceRequests requests(handlers(), limits);
  loop.run(requests.spawn_request_handler(f.shared_app(), peer_request("req-slow", "memory.read", body(R"({"bot_id":"slow"})")),
                                          "blob-slow"));
  // Kept and sent twice unchanged, with the same id and signature, since that is what the repeat
  // check would catch.
  const roster::Request again = peer_request("req-again", "memory.read", body(R"({"bot_id":"b1"})"));
  loop.run(requests.spawn_request_handler(f.shared_app(), again, "blob-busy"));
  EXPECT_EQ(wait_for_deletions(1), 1u);
  const roster::Response busy = the_response();
  EXPECT_EQ(busy.request_id, "req-again");
  EXPECT_EQ(busy.error, std::optional<std::string>(std::string(requests::request_busy_text)));
  // The held read is not recorded until the gate opens, so an empty list shows that the busy
  // request did not run.
  EXPECT_TRUE(memory->calls().empty());

  memory->open_gate();
  EXPECT_EQ(wait_for_deletions(2), 2u);
  EXPECT_EQ(the_response().request_id, "req-slow");
  // The slow answer is finished, so its place is free again. The blob id is new, the request is
  // the same.
  loop.run(requests.spawn_request_handler(f.shared_app(), again, "blob-again"));
  EXPECT_EQ(wait_for_deletions(3), 3u);
  const roster::Response answered = the_response();
  EXPECT_EQ(answered.request_id, "req-again");
  EXPECT_EQ(answered.error, std::nullopt);
  EXPECT_EQ(memory->calls(), (Lines{"read slow", "read b1"}));
}

// Another implementation of the same records (libsodium through PyNaCl)
// asks as a Device of the identity: it signs the request over its own
// compact text and seals it; the Response it gets back opens with its key.
constexpr std::string_view python_asker = R"PY(
import base64, json, sys
import nacl.public, nacl.signing

def b64e(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")

def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

given = json.load(open(sys.argv[1]))
if "box_secret" in given:
    box = nacl.public.SealedBox(nacl.public.PrivateKey(b64d(given["box_secret"])))
    print(box.decrypt(b64d(given["sealed"])).decode())
    sys.exit(0)
signer = nacl.signing.SigningKey.generate()
secret = nacl.public.PrivateKey.generate()
request = {"id": "req-py", "verb": "memory.read", "requested_by": b64e(bytes(signer.verify_key)),
           "body": {"bot_id": "b1"}, "created_at": given["created_at"]}
text = json.dumps(request, separators=(",", ":"))
request["signature"] = b64e(signer.sign(text.encode()).signature) + "="
sealed = nacl.public.SealedBox(nacl.public.PublicKey(b64d(given["box_pubkey"])))
print(json.dumps({"device_id": request["requested_by"], "box_pubkey": b64e(bytes(secret.public_key)),
                  "box_secret": b64e(bytes(secret)),
                  "sealed": b64e(sealed.encrypt(json.dumps(request, separators=(",", ":")).encode()))}))
)PY";

// The script is run twice. Given the box_pubkey it makes a Device's keys and a sealed request;
// given a box_secret it opens the Response. In between, this Runner takes the request in as a
// relay blob.
TEST_F(AnswerRequest, APyNaClDeviceIsAnsweredThroughTheIncomingBlobs) {
  json::Object given;
  given.set("box_pubkey", machine.box_public_key_text());
  // The fraction puts a non-integer number into the text Python signs; the signature holds only if
  // the checked text has the number spelled the same way.
  given.set("created_at", now() + 0.25);
  const Result<std::string> asked = testing::run_python_oracle(python_asker, json::write_compact(json::Value(given)));
  ASSERT_TRUE(asked.ok()) << asked.error().message();
  const json::Value asker = json::parse(*asked).value();
  // The Device id is the public signing key in base64url, the same text the request carries as
  // requested_by.
  roster::Device device = testing::AppFixture::sample_device(asker.find("device_id")->as_string(), "Py");
  device.box_pubkey = asker.find("box_pubkey")->as_string();
  f.add_device(device);

  DeviceRequests requests(handlers());
  sync::HeldMachineBlobs held;
  const sync::BlobContext context{f.shared_app(), *identity::machine_record(f.app()), &requests, &held};
  roster::BlobIn blob;
  blob.id = "blob-py";
  blob.kind = "request";
  blob.seq = 1;
  blob.ciphertext = asker.find("sealed")->as_string();
  // A good result means that the blob was taken in, not that it was answered; the answer runs in a
  // task of its own, hence the wait for the deletion.
  ASSERT_TRUE(loop.run(sync::apply_relay_blob_once(context, blob)).ok());
  ASSERT_EQ(wait_for_deletions(1), 1u);

  const auto queued = take_outbox();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].recipient, std::optional<std::string>(device.id));
  json::Object opening;
  opening.set("box_secret", asker.find("box_secret")->as_string());
  // The outbox keeps raw bytes, while the script and the incoming blob carry the sealed box as
  // base64url text.
  opening.set("sealed", encode_base64url(queued[0].ciphertext));
  const Result<std::string> opened =
      testing::run_python_oracle(python_asker, json::write_compact(json::Value(opening)));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // A Response without an error has no error member at all, not a null one. The final newline
  // comes from Python's print.
  EXPECT_EQ(*opened, "{\"request_id\":\"req-py\",\"body\":{\"read\":\"b1\"}}\n");
  EXPECT_EQ(memory->calls(), Lines{"read b1"});
}

}  // namespace
}  // namespace zelto::device_requests
