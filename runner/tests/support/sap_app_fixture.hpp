// An App whose SAP state talks to the fake SAP service, with the outside
// services held still: no VPN client unless a test scripts one, every probe
// refused unless a test scripts the connector, pairing only counted, the
// background task only counted (a test that runs it drives it itself). SAP
// methods run through the dispatcher in real time, since their answers
// come over real sockets.
//
//   SapAppFixture f;
//   f.sign_in();
//   EXPECT_EQ(f.call("sap.organizations"), R"({"organizations":[...],"selected":null})");
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_sap_service.hpp"

namespace zelto::testing {

class SapAppFixture {
 public:
  // `production_keys`: real key vault and sealer, for identity creation.
  explicit SapAppFixture(bool production_keys = false);

  AppFixture app;
  FakeSapService service;
  local_api::MethodRegistry methods = local_api::standard_methods();

  sap::SapState& sap() { return *state_; }
  // Calls of the pairing step so far.
  int pairings() const { return *pairings_; }
  // Starts of the background task so far.
  int sync_starts() const { return *sync_starts_; }

  // The outcome as the reply carries it: compact JSON or "error: {text}".
  std::string call(std::string method, std::string_view params = "null");

  // Holds a token of the fake and its refresh token "r0", as a finished
  // sign-in leaves them.
  void sign_in();
  // A machine record with a real machine secret, in memory and on disk.
  identity::MachineFile give_keys(std::string name = "zulu");
  // The Ed25519 public key text of give_keys' record.
  std::string sign_key() const;
  void set_stored(const sap::Stored& stored);
  sap::Stored stored();
  // sap/state.json as written, or "(missing)".
  std::string state_file();

 private:
  std::shared_ptr<sap::SapState> state_;
  std::shared_ptr<int> pairings_ = std::make_shared<int>(0);
  std::shared_ptr<int> sync_starts_ = std::make_shared<int>(0);
  std::string sign_key_;
};

}  // namespace zelto::testing
