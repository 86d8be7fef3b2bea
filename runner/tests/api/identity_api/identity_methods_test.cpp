/*
 * Drives the identity.create, restore, forget and delete calls through the method registry, with a
 * folder on disk and a fake relay. The tests arrange a setup, dispatch calls and then compare the
 * folder, the relay's recorded requests, the events or the log. Creating needs no relay, while
 * restoring fetches the account key from it. Forgetting wipes this Device even if the relay
 * refuses or stalls, whereas deleting wipes only once a configured relay has agreed, or if none is
 * configured.
 */
#include "runner/src/api/identity_api/identity_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::identity_api {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeRelay;
using testing::FakeReply;
using testing::file_text;

// The parse result is dereferenced unchecked, so text must be valid JSON.
json::Value params(std::string_view text) { return *json::parse(text); }

// Joins the groups with single spaces and no leading one, giving the text form that
// identity.restore takes as its phrase.
std::string phrase_of(const keys::IdentityKeys& identity) {
  std::string out;
  for (const auto& group : keys::format_backup_phrase(identity.secret())) out += (out.empty() ? "" : " ") + group;
  return out;
}

// The bytes of the identity files, to compare before and after a call.
struct FolderPicture {
  std::string identity;
  std::string machine;
  // Stands for the contents of the local store; it is also 0 when the store can't be loaded.
  std::size_t bots = 0;
  friend bool operator==(const FolderPicture&, const FolderPicture&) = default;
};

// Kept apart from the gtest fixture so that table tests can build a fresh app, folder and relay
// for each row.
struct MethodSetup {
  // Left unopened because the constructor chooses the production keys before it calls open().
  AppFixture f{AppFixture::Unopened{}};
  FakeRelay relay;
  testing::TestLoop loop;
  local_api::MethodRegistry methods = local_api::standard_methods();

  MethodSetup() {
    f.use_production_keys();
    f.open();
  }

  void use_relay() { f.set_variable("ZELTO_RELAY_URL", relay.url()); }
  // Replaces the whole registry, so only the identity methods can be dispatched afterwards. The
  // limit bounds the sign-in and revocation that identity.forget attempts on the relay.
  void use_registry_with_limit(Clock::Duration limit) {
    methods = local_api::MethodRegistry(identity_methods(relay::sign_in_relay_machine_access(limit)));
  }

  local_api::MethodCall call(std::string name, std::string_view text = "null") {
    return local_api::MethodCall{f.shared_app(), params(text), std::move(name)};
  }
  // On the test loop: no relay traffic in flight.
  Result<json::Value> run(std::string name, std::string_view text = "null") {
    return loop.run(local_api::dispatch_api_request(methods, call(std::move(name), text)));
  }
  // In real time, for calls that talk to the fake relay.
  Result<json::Value> run_live(std::string name, std::string_view text = "null") {
    return testing::run_real_time(local_api::dispatch_api_request(methods, call(std::move(name), text)));
  }

  // An identity created here whose machine the relay knows.
  std::string create_known_identity() {
    // Creating sends nothing to the relay, so the test loop is enough. The machine is then
    // registered on the fake directly, which adds no recorded request; tests that count requests
    // rely on that.
    auto created = run("identity.create", R"({"device_name":"Ada"})");
    EXPECT_TRUE(created.ok());
    const auto machine = identity::machine_record(f.app());
    const auto keys = *keys::machine_keys_from_text(machine->machine_secret);
    relay.register_machine(keys.signing_public_key_text(), keys.box_public_key_text());
    // The signing public key text doubles as the device id in the relay's machine paths.
    return keys.signing_public_key_text();
  }

  FolderPicture picture() {
    // Loads from the store, not from the roster in memory, so a picture shows only what was saved.
    auto loaded = store::load_local_store(f.app().store);
    return {file_text(data_folder::identity_json_path(f.home())), file_text(data_folder::machine_json_path(f.home())),
            loaded.ok() ? loaded->bots.size() : 0};
  }

  void expect_wiped() {
    EXPECT_FALSE(std::filesystem::exists(data_folder::identity_json_path(f.home())));
    EXPECT_FALSE(std::filesystem::exists(data_folder::machine_json_path(f.home())));
    EXPECT_FALSE(identity::holds_machine_record(f.app()));
    EXPECT_EQ(picture().bots, 0u);
  }
};

struct IdentityMethods : MethodSetup, ::testing::Test {};

// An empty name falls back to the machine's own, and the relay gets no request although its URL is
// set.
TEST_F(IdentityMethods, CreateGivesThePhraseAndTheDeviceIdWithoutTheRelay) {
  use_relay();
  const auto created = run("identity.create", R"({"device_name":""})");
  ASSERT_TRUE(created.ok()) << created.error().full_text();
  const json::Value& result = *created;
  const std::string phrase = result.find("phrase")->as_string();
  // Twelve spaces mean thirteen groups.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 12);
  EXPECT_TRUE(keys::parse_backup_phrase(phrase).ok());
  EXPECT_EQ(result.find("device_id")->as_string(), *identity::this_device_id(f.app()));
  EXPECT_EQ(identity::machine_record(f.app())->name, AppFixture::test_machine_description().name);
  EXPECT_EQ(relay.request_count(), 0u);

  const FolderPicture first = picture();
  // A second create is refused and both identity files stay the same byte for byte, so the phrase
  // handed out above goes on matching the stored identity.
  const auto again = run("identity.create", R"({"device_name":"Ben"})");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), identity::identity_exists_text(f.home()));
  EXPECT_EQ(picture(), first);
}

TEST_F(IdentityMethods, CreateNamesTheDeviceAsAsked) {
  ASSERT_TRUE(run("identity.create", R"({"device_name":"Ada"})").ok());
  EXPECT_EQ(identity::machine_record(f.app())->name, "Ada");
}

// Each row meets the conditions of the checks before its own, so the expected error tells which
// check stopped it. The picture taken before the call must match the one after it, whichever step
// failed.
TEST(IdentityRestore, FailuresInCheckOrderLeaveTheFolderAsItWas) {
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const std::string good = phrase_of(identity);
  struct Case {
    const char* name;
    std::function<void(MethodSetup&)> arrange;
    std::string params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no phrase", [](MethodSetup& s) { s.use_relay(); }, "{}", "missing phrase"},
      {"empty phrase", [](MethodSetup& s) { s.use_relay(); }, R"({"phrase":""})", "missing phrase"},
      {"phrase not text", [](MethodSetup& s) { s.use_relay(); }, R"({"phrase":5})", "missing phrase"},
      {"machine record", [](MethodSetup& s) { s.use_relay(); s.f.give_machine_record(); },
       R"({"phrase":")" + good + R"("})", "This Device already has an identity."},
      {"no relay URL", [](MethodSetup&) {}, R"({"phrase":")" + good + R"("})",
       "Set a relay URL first. Restoring unwraps the account key from the relay."},
      {"wrong length", [](MethodSetup& s) { s.use_relay(); }, R"({"phrase":")" + good.substr(0, 9) + R"("})",
       "Backup phrase has the wrong length"},
      {"not a phrase", [](MethodSetup& s) { s.use_relay(); }, R"({"phrase":"abcd"})",
       "That does not look like a Zelto backup phrase"},
      {"relay refusal",
       [](MethodSetup& s) {
         s.use_relay();
         // The expected message is the error field of this JSON body alone, without the status.
         s.relay.script("POST /v1/identities", FakeReply::with_body(403, R"({"error":"bad attestation"})"));
       },
       R"({"phrase":")" + good + R"("})", "bad attestation"},
      {"no key blob", [](MethodSetup& s) { s.use_relay(); }, R"({"phrase":")" + good + R"("})",
       "The relay has no account key for this identity. Create the identity on a Device that is online first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodSetup s;
    s.f.add_bot(AppFixture::sample_bot("b-old"));
    // The picture counts bots in the store, so the bot must be saved for a wrongful wipe to show.
    EXPECT_TRUE(roster::save_state(s.f.app()).ok());
    c.arrange(s);
    // Taken after arrange, since a row may write a machine record itself.
    const FolderPicture before = s.picture();
    const auto restored = s.run_live("identity.restore", c.params);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message(), c.error);
    EXPECT_EQ(s.picture(), before);
  }
}

TEST_F(IdentityMethods, RestoreGivesTheNewDeviceId) {
  use_relay();
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::SecretKey account = keys::random_secret();
  // What restore needs to find on the relay: the account key signed by the identity, sealed to the
  // identity's box key and encoded as base64url. The phrase yields the identity keys, and with
  // them the blob can be opened.
  relay.put_blob("key", encode_base64url(*sealing::seal_to_key(identity.box_public_key_text(),
                                                                identity::signed_account_key(identity, account.bytes()))));
  const auto restored = run_live("identity.restore", R"({"phrase":")" + phrase_of(identity) + R"(","device_name":"Ben"})");
  ASSERT_TRUE(restored.ok()) << restored.error().full_text();
  // The whole reply is compared, so a phrase or key slipping into it would fail the test.
  EXPECT_EQ(json::write_compact(*restored), R"({"device_id":")" + *identity::this_device_id(f.app()) + R"("})");
  EXPECT_EQ(identity::machine_record(f.app())->name, "Ben");
}

// Forgetting is no error when there is nothing to forget, and listeners still hear
// identity.changed followed by a snapshot.
TEST_F(IdentityMethods, ForgetWithoutIdentityAsksNoRelay) {
  use_relay();
  f.take_events();
  const auto forgotten = run("identity.forget");
  ASSERT_TRUE(forgotten.ok());
  EXPECT_TRUE(forgotten->is_null());
  EXPECT_EQ(relay.request_count(), 0u);
  const auto events = f.take_events();
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], R"({"event":"identity.changed","data":{"has_identity":false}})");
  EXPECT_TRUE(events.back().starts_with(R"({"event":"snapshot")")) << events.back();
}

// The revocation needs a token and the token needs the machine's keys, so the sign-in and the
// DELETE must come before the wipe. That makes three requests: challenge, verify, delete.
TEST_F(IdentityMethods, ForgetRevokesThisMachineWithItsTokenThenWipes) {
  use_relay();
  const std::string device = create_known_identity();
  relay.script("DELETE /v1/machines/" + device, FakeReply::with_body(204, ""));
  f.take_events();
  const auto forgotten = run_live("identity.forget");
  ASSERT_TRUE(forgotten.ok()) << forgotten.error().full_text();
  EXPECT_TRUE(forgotten->is_null());
  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/v1/auth/challenge");
  EXPECT_EQ(requests[1].target, "/v1/auth/verify");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].target, "/v1/machines/" + device);
  EXPECT_EQ(testing::header_value(requests[2], "authorization"), "Bearer " + relay.tokens().back());
  expect_wiped();
  const auto names = f.take_event_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "identity.changed");
  EXPECT_EQ(names.back(), "snapshot");
}

// A 500 to the DELETE becomes one warning and the call still succeeds, with the identity wiped.
// The warning must carry the error and not speak of a timeout, which has its own text.
TEST_F(IdentityMethods, ForgetWipesWhenTheRelayRefuses) {
  use_relay();
  const std::string device = create_known_identity();
  relay.script("DELETE /v1/machines/" + device, FakeReply::with_body(500, "boom"));
  // Opened after the setup, so that the count of one covers only what forgetting logs.
  testing::LogCapture logs("warn");
  const auto forgotten = run_live("identity.forget");
  ASSERT_TRUE(forgotten.ok());
  expect_wiped();
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(relay::revoking_text), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("error="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("timed out"), std::string::npos) << lines[0];
}

TEST_F(IdentityMethods, ForgetWipesWhenTheRelayStalls) {
  // Short enough to keep the test quick, since the stalled challenge below leaves the limit as the
  // only way out.
  use_registry_with_limit(200ms);
  use_relay();
  const std::string device = create_known_identity();
  FakeReply stall;
  stall.ending = FakeReply::Ending::stall;
  relay.script("POST /v1/auth/challenge", std::move(stall));
  testing::LogCapture logs("warn");
  const auto forgotten = run_live("identity.forget");
  ASSERT_TRUE(forgotten.ok());
  expect_wiped();
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(relay::revoking_timed_out_text), std::string::npos) << lines[0];
}

TEST(IdentityForget, EndsWhereverTheRevocationsLimitCatchesIt) {
  // The limit may pass at any step of the sign-in (on a loaded machine a
  // 200 ms limit can pass before the request is even sent): the revocation
  // must stop there, its transfer with it, and the wipe go on.
  for (int micros = 0; micros <= 5000; micros += 250) {
    SCOPED_TRACE(micros);
    MethodSetup s;
    s.use_registry_with_limit(std::chrono::microseconds(micros));
    s.use_relay();
    s.create_known_identity();
    FakeReply stall;
    stall.ending = FakeReply::Ending::stall;
    s.relay.script("POST /v1/auth/challenge", std::move(stall));
    const auto forgotten = s.run_live("identity.forget");
    ASSERT_TRUE(forgotten.ok());
    s.expect_wiped();
  }
}

// No relay URL is set here, so there is nobody to ask and the wipe goes ahead at once.
TEST_F(IdentityMethods, DeleteWithoutRelayWipesWithoutAnyRequest) {
  create_known_identity();
  const auto deleted = run("identity.delete");
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->is_null());
  EXPECT_EQ(relay.request_count(), 0u);
  expect_wiped();
}

// Unlike forgetting, deleting with a relay set needs a machine to sign in with, and its absence is
// an error found before a request is made.
TEST_F(IdentityMethods, DeleteWithRelayButNoMachineRecordFails) {
  use_relay();
  const auto deleted = run("identity.delete");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().message(), "This Device has no identity");
  EXPECT_EQ(relay.request_count(), 0u);
}

TEST(IdentityDelete, RelayAnswers) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    // Empty means that the deletion counts as done and the folder is wiped; otherwise it is the
    // exact message expected.
    std::optional<std::string> error;
  };
  // A 410 is as good as a success, since the identity is gone either way. A body that is not JSON
  // is reported after the status, so a 500 with "oops" reads "500 Internal Server Error: oops".
  const std::vector<Case> cases = {
      {"no content", 204, "", std::nullopt},
      {"ok", 200, "{}", std::nullopt},
      {"already gone", 410, R"({"error":"gone"})", std::nullopt},
      {"server error", 500, "oops", "500 Internal Server Error: oops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodSetup s;
    s.use_relay();
    s.create_known_identity();
    s.relay.script("DELETE /v1/identity", FakeReply::with_body(c.status, c.body));
    const FolderPicture before = s.picture();
    const auto deleted = s.run_live("identity.delete");
    const auto requests = s.relay.requests();
    ASSERT_FALSE(requests.empty());
    // The sign-in requests come first, so the deletion is looked for at the end.
    EXPECT_EQ(requests.back().method + " " + requests.back().target, "DELETE /v1/identity");
    EXPECT_EQ(testing::header_value(requests.back(), "authorization"), "Bearer " + s.relay.tokens().back());
    if (c.error) {
      ASSERT_FALSE(deleted.ok());
      EXPECT_EQ(deleted.error().message(), *c.error);
      // A refused deletion must leave the identity files in place, so that the Device can still
      // sign in and try again.
      EXPECT_EQ(s.picture(), before);
    } else {
      ASSERT_TRUE(deleted.ok()) << deleted.error().full_text();
      EXPECT_TRUE(deleted->is_null());
      s.expect_wiped();
    }
  }
}

TEST_F(IdentityMethods, DeleteRepairsAMachineTheRelayForgot) {
  use_relay();
  // Calls create directly, because create_known_identity would register the machine on the relay.
  ASSERT_TRUE(run("identity.create", R"({"device_name":"Ada"})").ok());
  // The relay never heard of this machine: the sign-in's 404 has it attested.
  relay.script("DELETE /v1/identity", FakeReply::with_body(204, ""));
  const auto deleted = run_live("identity.delete");
  ASSERT_TRUE(deleted.ok()) << deleted.error().full_text();
  // One attestation is enough: after it the sign-in goes through and the deletion follows within
  // the same call.
  EXPECT_EQ(relay.attestations().size(), 1u);
  EXPECT_EQ(relay.requests().back().target, "/v1/identity");
  expect_wiped();
}

TEST_F(IdentityMethods, DeleteWithTheRelayDownWipesNothing) {
  std::string gone;
  {
    // Lives just long enough to give a URL; once the scope ends, nothing answers there.
    FakeRelay down;
    gone = down.url();
  }
  create_known_identity();
  f.set_variable("ZELTO_RELAY_URL", gone);
  const FolderPicture before = picture();
  const auto deleted = run_live("identity.delete");
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(deleted.error().message().starts_with("relay unreachable: ")) << deleted.error().message();
  EXPECT_EQ(picture(), before);
}

}  // namespace
}  // namespace zelto::identity_api
