/*
 * Drives pair_bridge_machine against a fake relay and checks the places where its result shows:
 * the stored SAP state, the machine record, the roster, the outbox and the log. A Pairing builds a
 * Device with keys and a stored bridge that is not yet paired, pair() runs one attempt to its end,
 * and the test then reads the state back, since pair() returns no result. A test changes the setup
 * before pair() and starts its log capture after that change, so that the capture holds the
 * attempt's lines alone.
 */
#include "runner/src/sap/bridge_pairing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sap {
namespace {

using Lines = std::vector<std::string>;

// Collects what zelto::sap logs at info and above while it lives. The indentation is cut so that a
// test can match a line from its level word on, as in "WARN pairing the bridge".
struct SapLog {
  testing::LogCapture capture{"zelto::sap=info"};
  Lines lines() const {
    Lines lines = capture.lines();
    for (std::string& line : lines) line.erase(0, line.find_first_not_of(' '));
    return lines;
  }
};

// Opens the sealed machine blob the way another implementation of the
// same sealing does.
constexpr std::string_view machine_opener = R"PY(
import base64, json, sys
import nacl.bindings

def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))

given = json.load(open(sys.argv[1]))
sealed = b64d(given["sealed"])
plain = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[24:], b"machine", sealed[:24], b64d(given["key"]))
sys.stdout.write(plain.decode())
)PY";

// This Device with real keys on the fake relay, and a bridge (keys of its
// own) the SAP state stores unpaired.
struct Pairing : sync::testing_support::SyncSetup {
  keys::MachineKeys bridge_keys = keys::generate_machine_keys();
  std::shared_ptr<SapState> sap;

  // The bridge is stored last, once the SAP state is installed and opened, and it names the fake
  // relay, so a plain Pairing is ready to succeed. With relay_from_environment false a test sets
  // the relay in force itself.
  explicit Pairing(bool relay_from_environment = true) : SyncSetup(true, relay_from_environment) {
    give_machine(true);
    register_on_relay();
    EXPECT_TRUE(install_sap_state(f.app(), "https://gateway.test").ok());
    sap = *open_sap_state(f.app());
    store_bridge(relay.url());
  }

  Bridge bridge(std::string url) const {
    return Bridge{std::move(url), bridge_keys.signing_public_key_text(), bridge_keys.box_public_key_text()};
  }
  // Clearing bridge_paired matters when a test swaps the bridge: a flag left true would make
  // pair() stop before doing anything.
  void store_bridge(std::string url) {
    sap->stored.with_lock([&](Stored& stored) {
      stored.bridge = bridge(std::move(url));
      stored.bridge_paired = false;
    });
  }
  bool paired() {
    return sap->stored.with_lock([](const Stored& stored) { return stored.bridge_paired; });
  }
  // Gives pair_bridge_machine the task type that drive() takes. The monostate says no more than
  // that the attempt ended, so success has to be read from the state, the log and the relay's
  // requests.
  static Task<relay::RelayStatus> pairing(SapState& sap, app::App& app) {
    co_await pair_bridge_machine(sap, app);
    co_return std::monostate{};
  }
  void pair() { (void)drive(pairing(*sap, f.app())); }
  std::vector<testing::RecordedRequest> machine_posts() const {
    std::vector<testing::RecordedRequest> posts;
    for (const testing::RecordedRequest& request : relay.requests()) {
      if (request.method == "POST" && request.target == "/v1/machines") posts.push_back(request);
    }
    return posts;
  }
  std::optional<std::string> record_relay() { return f.app().machine_record()->relay_url; }
  std::string machine_file() { return testing::read_file(f.home() / "machine.json"); }
};

TEST(BridgePairing, RegistersTheBridgeAddsItToTheRosterAndPublishesIt) {
  Pairing p;
  SapLog log;
  (void)p.f.take_event_names();
  p.pair();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(p.paired());
  EXPECT_NE(testing::read_file(p.f.home() / "sap" / "state.json").find("\"bridgePaired\": true"), std::string::npos);
  // The relay is kept in the record in memory and in machine.json, and the two are checked apart
  // because either could change without the other.
  EXPECT_EQ(p.record_relay(), p.relay.url());
  EXPECT_NE(p.machine_file().find(p.relay.url()), std::string::npos);

  const std::vector<testing::RecordedRequest> posts = p.machine_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(testing::header_value(posts[0], "authorization"), "Bearer " + p.relay.tokens().back());
  EXPECT_EQ(posts[0].body, R"({"box_pubkey":")" + p.bridge_keys.box_public_key_text() + R"(","machine_pubkey":")" +
                               p.bridge_keys.signing_public_key_text() + R"("})");
  EXPECT_TRUE(p.relay.knows_machine(p.bridge_keys.signing_public_key_text()));

  const std::string sign = p.bridge_keys.signing_public_key_text();
  // One text serves twice, for the roster entry and for the opened blob, so what is published must
  // equal what this Device keeps.
  const std::string device_json = R"({"id":")" + sign + R"(","name":"Kelvane Gateway","model":"","os":"server",)" +
                                  R"("os_version":"","box_pubkey":")" + p.bridge_keys.box_public_key_text() +
                                  R"(","updated_at":)" + std::to_string(1'700'000'000) + "}";
  const std::optional<roster::Device> device = p.f.app().find_device(sign);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(roster::machine_blob_json(roster::MachineBlob{*device, {}}), R"({"device":)" + device_json + "}");
  // Saved with the roster, so that a restart knows the bridge, and no
  // roster event.
  EXPECT_TRUE(p.f.take_event_names().empty());
  const Result<store::RosterState> stored = store::load_local_store(p.f.app().store);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_TRUE(std::any_of(stored->devices.begin(), stored->devices.end(),
                          [&](const roster::Device& d) { return d.id == sign; }));

  const std::vector<store::OutboxEntry> queued = testing::drain_outbox(p.f.app());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "machine");
  EXPECT_EQ(queued[0].slot_name, std::optional<std::string>("machine-" + sign));
  EXPECT_FALSE(queued[0].slot_keep_first);
  EXPECT_EQ(queued[0].group_name, std::nullopt);
  EXPECT_EQ(queued[0].recipient, std::nullopt);
  json::Object input;
  // The account key opens the blob. The opener takes the first 24 bytes as the nonce and the rest
  // as ciphertext with its tag, and binds them to the label "machine", so a change to the key, the
  // layout or the label makes this step fail.
  input.set("key", encode_base64url(testing::AppFixture::test_account_key()));
  input.set("sealed", encode_base64url(queued[0].ciphertext));
  const Result<std::string> opened = testing::run_python_oracle(machine_opener, json::write_compact(json::Value(input)));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // The shared writer leaves an empty `turns` out; readers take it as empty.
  EXPECT_EQ(*opened, R"({"device":)" + device_json + "}");

  // Paired: nothing more happens.
  const std::size_t requests = p.relay.request_count();
  p.pair();
  EXPECT_EQ(p.relay.request_count(), requests);
  EXPECT_TRUE(testing::drain_outbox(p.f.app()).empty());
}

TEST(BridgePairing, WithoutAnAccountKeyNothingIsPublishedAndThePairingCounts) {
  Pairing p;
  // Pairing rests on the relay registration and the roster; publishing needs the account key
  // besides. With the key cleared, the attempt skips the outbox entry yet still sets the paired
  // flag, so a later pair() has nothing to do.
  p.f.app().machine.with_lock([](std::optional<identity::MachineFile>& record) { record->account_dek.clear(); });
  p.pair();
  EXPECT_TRUE(p.paired());
  EXPECT_TRUE(p.f.app().find_device(p.bridge_keys.signing_public_key_text()).has_value());
  EXPECT_TRUE(testing::drain_outbox(p.f.app()).empty());
}

// Relay access that refuses the sign-in with 401, so that the attempt ends before it has a token
// to register with. Revoking does nothing.
class NoToken final : public relay::RelayMachineAccess {
 public:
  Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App&, std::string, keys::MachineKeys) override {
    co_return relay::relay_error("the relay refused the sign-in", 401);
  }
  Task<void> revoke_this_machine(app::App&) override { co_return; }
};

TEST(BridgePairing, AFailedAttemptIsLoggedAndTriedAgainLater) {
  // arrange spoils a Pairing that would otherwise succeed, before the log capture starts; error
  // gives the text that must follow "error=" in the warning.
  struct Case {
    std::string name;
    std::function<void(Pairing&)> arrange;
    std::function<std::string(Pairing&)> error;
  };
  const Case cases[] = {
      {"the relay refuses",
       [](Pairing& p) {
         p.relay.script("POST /v1/machines", testing::FakeReply::with_body(403, R"({"error":"denied"})"));
       },
       [](Pairing&) { return std::string("relay: denied"); }},
      {"a closed relay port",
       [](Pairing& p) {
         (void)relay_link::set_relay_url(p.f.app(), "http://127.0.0.1:1");
         // The bridge has to name the same address as the relay setting. Otherwise the attempt
         // would end at the check of the relay in force, with another message, and never try the
         // closed port.
         p.store_bridge("http://127.0.0.1:1");
       },
       [](Pairing&) { return std::string("relay: relay unreachable: "); }},
      {"no token", [](Pairing& p) { p.sap->services.relay_access = std::make_shared<NoToken>(); },
       [](Pairing&) { return std::string("relay: the relay refused the sign-in"); }},
      {"no machine record",
       [](Pairing& p) { p.f.app().machine.with_lock([](std::optional<identity::MachineFile>& r) { r.reset(); }); },
       [](Pairing&) { return std::string("this computer has no keys"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The closed port case sets its own relay and therefore goes without the one from the
    // environment.
    Pairing p(c.name != "a closed relay port");
    c.arrange(p);
    SapLog log;
    p.pair();
    EXPECT_FALSE(p.paired());
    ASSERT_EQ(log.lines().size(), 1u);
    // Compared as a prefix, because an unreachable relay adds its own detail after "relay
    // unreachable: ".
    EXPECT_TRUE(log.lines()[0].starts_with("WARN pairing the bridge; trying again later error=" + c.error(p)))
        << log.lines()[0];
    EXPECT_TRUE(testing::drain_outbox(p.f.app()).empty());
    // Past the relay check, the record names the bridge's relay whatever
    // failed later.
    if (const auto record = p.f.app().machine_record()) {
      EXPECT_EQ(record->relay_url, p.sap->stored.with_lock([](const Stored& s) { return s.bridge->url; }));
    }
  }
}

TEST(BridgePairing, AStateThatCannotBeSavedKeepsThePairingInMemory) {
  Pairing p;
  // A directory with something in it stands where the state file belongs, so the file cannot be
  // written there, while the rest of the attempt goes on as usual.
  std::filesystem::create_directories(p.f.home() / "sap" / "state.json" / "in-the-way");
  SapLog log;
  p.pair();
  EXPECT_TRUE(p.paired());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("WARN keeping the bridge's pairing error=")) << log.lines()[0];
}

TEST(BridgePairing, NoBridgeMeansNothingAtAll) {
  Pairing p;
  p.sap->stored.with_lock([](Stored& stored) { stored.bridge.reset(); });
  const std::size_t requests = p.relay.request_count();
  SapLog log;
  p.pair();
  EXPECT_EQ(p.relay.request_count(), requests);
  EXPECT_TRUE(log.lines().empty());
}

// Three cases of one rule: with no relay in force the attempt is refused, with the same relay in
// another spelling it succeeds, and with a different relay it is refused and leaves the machine
// record's relay and the machine file as they were.
TEST(BridgePairing, TheBridgeMustBeOnTheRelayInForce) {
  {
    // None in force: the gateway's answer does not choose one.
    Pairing p(false);
    ASSERT_TRUE(relay_link::set_relay_url(p.f.app(), std::nullopt).ok());
    // The setting and the relay in the machine record are both cleared, so that neither can supply
    // one.
    p.f.app().machine.with_lock([](std::optional<identity::MachineFile>& r) { r->relay_url.reset(); });
    const std::size_t requests = p.relay.request_count();
    SapLog log;
    p.pair();
    EXPECT_FALSE(p.paired());
    EXPECT_EQ(log.lines(), Lines{"WARN pairing the bridge; trying again later error=relay: the bridge is on " +
                                 p.relay.url() + std::string(no_relay_in_force_text)});
    EXPECT_EQ(relay_link::relay_url(p.f.app()), std::nullopt);
    EXPECT_EQ(p.relay.request_count(), requests);
  }
  {
    // The same relay, written with a trailing "/".
    Pairing p;
    // The stored bridge keeps the address without the slash, so the two differ as text and only a
    // comparison that drops the slash lets this pass.
    p.f.set_variable("ZELTO_RELAY_URL", p.relay.url() + "/");
    p.pair();
    EXPECT_TRUE(p.paired());
  }
  {
    Pairing p;
    const std::string before = p.machine_file();
    p.store_bridge("https://bridge-relay.test");
    SapLog log;
    p.pair();
    EXPECT_FALSE(p.paired());
    EXPECT_EQ(log.lines(), Lines{"WARN pairing the bridge; trying again later error=relay: the bridge is on "
                                 "https://bridge-relay.test, this Device syncs through " +
                                 p.relay.url()});
    EXPECT_EQ(p.machine_file(), before);
    EXPECT_EQ(p.record_relay(), testing::AppFixture::sample_machine_record().relay_url);
  }
}

TEST(BridgePairing, RelayUrlsCompareByTheirSchemeAndHostInAnyCase) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"https://r.test", "HTTPS://R.test/", true},
      {"https://r.test/", "https://r.test//", true},
      {"https://r.test:8443", "https://R.TEST:8443", true},
      {"https://r.test/Path", "https://r.test/path", false},
      {"https://r.test", "https://s.test", false},
      {"https://r.test", "http://r.test", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_relay_url(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace zelto::sap
