// Registering this computer with the gateway, and which bridges it keeps.
#include "runner/src/sap/device_registration.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/real_time_run.hpp"
#include "runner/tests/support/sap_app_fixture.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;
using testing::SapAppFixture;

std::string register_outcome(SapAppFixture& f, std::string organization = "o1") {
  const Status registered = testing::run_task_real_time(register_sap_device(f.sap(), f.app.app(), organization));
  return registered.ok() ? "ok" : "error: " + registered.error().message();
}

// Each call makes a new key pair and keeps the public half alone, so a test can have real keys of
// other machines without holding their secrets.
std::string new_sign_key() { return keys::generate_machine_keys().signing_public_key_text(); }
std::string new_box_key() { return keys::generate_machine_keys().box_public_key_text(); }

// The relay goes in as raw JSON text, so the caller passes a complete JSON value such as
// relay_of() gives.
std::string answer_with_relay(const std::string& relay) {
  return R"({"status":"success","value":{"machineId":"m1","relay":)" + relay + "}}";
}

// Maps sign and box to the gateway's names bridgeSign and bridgeBox.
std::string relay_of(const Bridge& bridge) {
  json::Object relay;
  relay.set("url", json::Value(bridge.url));
  relay.set("bridgeSign", json::Value(bridge.sign));
  relay.set("bridgeBox", json::Value(bridge.box));
  return json::write_compact(json::Value(std::move(relay)));
}

TEST(RegisterSapDevice, WithoutKeysNothingIsAsked) {
  SapAppFixture f;
  f.sign_in();
  EXPECT_EQ(register_outcome(f), "error: this computer has no keys");
  EXPECT_TRUE(f.service.requests().empty());
}

TEST(RegisterSapDevice, StoresTheMachineIdOnlyWhenItIsText) {
  SapAppFixture f;
  const identity::MachineFile record = f.give_keys("Büro");
  f.sign_in();
  Stored before;
  before.bridge = Bridge{"https://r.test", "s", "b"};
  before.bridge_paired = true;
  f.set_stored(before);

  // A machine id of 7 is a number, not text, so the whole answer is refused and neither memory nor
  // file changes.
  f.service.script(fn::register_device, 200, R"({"status":"success","value":{"machineId":7}})");
  EXPECT_EQ(register_outcome(f), "error: the gateway gave no machine id");
  EXPECT_EQ(f.stored(), before);
  EXPECT_EQ(f.state_file(), "(missing)");
  // The expected public keys are derived from the record's own secret, which shows that the
  // registration sends this computer's keys.
  const auto keys = keys::machine_keys_from_text(record.machine_secret).value();
  EXPECT_EQ(json::write_compact(*testing::json_value(f.service.requests_for(fn::register_device).at(0).body).find("args")),
            R"({"name":"Büro","organizationId":"o1","platform":"linux","publicKeys":{"box":")" +
                keys.box_public_key_text() + R"(","sign":")" + keys.signing_public_key_text() + R"("}})");

  // No relay at all, a missing box key, a box key that is a number, and a relay that is plain
  // text. Each answer still brings the machine id, so the registration succeeds and the earlier
  // bridge stays paired as it was.
  for (const char* relay : {"", R"(,"relay":{"url":"https://r.test","bridgeSign":"x"})",
                            R"(,"relay":{"url":"https://r.test","bridgeSign":"x","bridgeBox":5})",
                            R"(,"relay":"https://r.test")"}) {
    f.service.script(fn::register_device, 200,
                     R"({"status":"success","value":{"machineId":"m1")" + std::string(relay) + "}}");
    EXPECT_EQ(register_outcome(f), "ok") << relay;
    Stored expected = before;
    expected.machine_id = "m1";
    EXPECT_EQ(f.stored(), expected);
    EXPECT_EQ(read_stored_json(f.state_file()).value(), expected);
  }
  // Without a readable bridge in the answer no pairing starts, although an earlier bridge is
  // stored.
  EXPECT_EQ(f.pairings(), 0);
}

TEST(RegisterSapDevice, AUsableBridgeIsStoredAndPairedAfterEveryRegistration) {
  SapAppFixture f;
  f.give_keys();
  f.sign_in();
  const Bridge bridge{"https://r.test", new_sign_key(), new_box_key()};
  // The 2 makes the same answer serve both of the next registrations.
  f.service.script(fn::register_device, 200, answer_with_relay(relay_of(bridge)), 2);
  EXPECT_EQ(register_outcome(f), "ok");
  EXPECT_EQ(f.stored().bridge, bridge);
  EXPECT_FALSE(f.stored().bridge_paired);
  EXPECT_EQ(f.pairings(), 1);

  // The fixture counts pairings without setting the flag, so the test sets it. Naming the same
  // bridge again keeps the flag, yet pairing is started once more.
  f.sap().stored.with_lock([](Stored& s) { s.bridge_paired = true; });
  EXPECT_EQ(register_outcome(f), "ok");
  EXPECT_TRUE(f.stored().bridge_paired);
  EXPECT_EQ(f.pairings(), 2);

  Bridge moved = bridge;
  // One changed key makes it another bridge even at the same address and with the same signing
  // key, and the flag falls back to false.
  moved.box = new_box_key();
  f.service.script(fn::register_device, 200, answer_with_relay(relay_of(moved)));
  EXPECT_EQ(register_outcome(f), "ok");
  EXPECT_EQ(f.stored().bridge, moved);
  EXPECT_FALSE(f.stored().bridge_paired);
  EXPECT_EQ(read_stored_json(f.state_file()).value(), f.stored());
  EXPECT_EQ(f.pairings(), 3);
}

TEST(RegisterSapDevice, AnUnusableBridgeIsLoggedAndLeftOut) {
  SapAppFixture f;
  f.give_keys();
  f.sign_in();
  const Bridge kept{"https://kept.test", new_sign_key(), new_box_key()};
  Stored before;
  before.bridge = kept;
  before.bridge_paired = true;
  f.set_stored(before);
  // The keys are real, so plain http is the one reason to refuse this bridge.
  const Bridge plain{"http://r.test", new_sign_key(), new_box_key()};
  f.service.script(fn::register_device, 200, answer_with_relay(relay_of(plain)));
  testing::LogCapture log("warn");
  EXPECT_EQ(register_outcome(f), "ok");
  EXPECT_EQ(f.stored().bridge, kept);
  EXPECT_TRUE(f.stored().bridge_paired);
  // A refused bridge does not undo the registration: the machine id is stored all the same.
  EXPECT_EQ(f.stored().machine_id, "m1");
  EXPECT_EQ(f.pairings(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("the gateway named an unusable bridge"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("must use https"), std::string::npos);
}

TEST(CheckNamedBridge, OnlySecureUrlsRealKeysAndNoOtherDevicesKey) {
  const std::string own = new_sign_key();
  const std::string linux_device = new_sign_key();
  const std::string server_device = new_sign_key();
  const std::string sign = new_sign_key();
  const std::string box = new_box_key();
  // The two known devices differ in os. The signing key of the linux one may not be taken over by
  // a bridge, while a server entry may be the bridge registered before.
  roster::Device laptop;
  laptop.id = linux_device;
  laptop.os = "linux";
  roster::Device earlier_bridge;
  earlier_bridge.id = server_device;
  earlier_bridge.os = "server";
  const std::vector<roster::Device> devices = {laptop, earlier_bridge};
  struct Case {
    std::string url;
    std::string sign;
    std::string box;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"HTTPS://r.test", sign, box, true},
      {"https://r.test/base", sign, box, true},
      {"http://127.0.0.1:9", sign, box, true},
      {"http://r.test", sign, box, false},
      {"https://u:p@r.test", sign, box, false},
      {"r.test", sign, box, false},
      {"https://r.test?token=1", sign, box, false},
      {"https://r.test/#x", sign, box, false},
      {"https://", sign, box, false},
      {"https://r.test", sign, "abc", false},
      {"https://r.test", "abc", box, false},
      {"https://r.test", own, box, false},
      {"https://r.test", linux_device, box, false},
      {"https://r.test", server_device, box, true},
  };
  for (const Case& c : cases) {
    const Status checked = check_named_bridge(Bridge{c.url, c.sign, c.box}, {own}, devices);
    EXPECT_EQ(checked.ok(), c.usable) << c.url << " " << c.sign << " " << c.box
                                      << (checked.ok() ? "" : " " + checked.error().message());
  }
}

}  // namespace
}  // namespace zelto::sap
