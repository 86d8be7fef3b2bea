/*
 * Opens a test App with sap state that talks to the fixture's own service, and replaces the steps
 * that would reach outside with stubs. Tests then sign in, give the machine keys or set the stored
 * state, call API methods by name and look at the outcome text or the state file.
 */
#include "runner/tests/support/sap_app_fixture.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/src/json/parse.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::testing {

// The App starts unopened because the choice of keys must come before open(). The sap state is
// installed with the service's URL before it is fetched, and the stubs are put in last, on that
// state.
SapAppFixture::SapAppFixture(bool production_keys) : app(AppFixture::Unopened{}) {
  if (production_keys) app.use_production_keys();
  app.open();
  EXPECT_TRUE(sap::install_sap_state(app.app(), service.url()).ok());
  state_ = sap::open_sap_state(app.app()).value();
  // Every direct connection fails at once with ECONNREFUSED, so no test depends on what listens on
  // the host.
  state_->services.connect = [](std::string, std::uint16_t) -> Task<boost::system::error_code> {
    co_return boost::system::error_code(ECONNREFUSED, boost::system::system_category());
  };
  state_->services.vpn = sap::VpnDetection{[] { return std::string("[]"); }, app.home() / "no-root"};
  // The stub captures the counter itself and not the fixture, and only counts how often pairing
  // was started; the sync stub below does the same.
  state_->services.pair_bridge = [count = pairings_](sap::SapState&, app::App&) -> Task<void> {
    ++*count;
    co_return;
  };
  state_->services.background_sync = [count = sync_starts_](std::shared_ptr<sap::SapState>,
                                                         std::shared_ptr<app::App>) -> Task<void> {
    ++*count;
    co_return;
  };
}

std::string SapAppFixture::call(std::string method, std::string_view params) {
  local_api::MethodCall request{app.shared_app(), json::parse(params).value(), std::move(method)};
  // Runs on a real clock, since the method may talk to the local service.
  return outcome_text(run_real_time(local_api::dispatch_api_request(methods, std::move(request))));
}

void SapAppFixture::sign_in() {
  // The service must know "r0" before use, as the same refresh token goes into the stored pair
  // below. The minted token's expiry, 4000000000, lies in 2096, so it does not run out during a
  // test.
  service.accept_refresh_token("r0");
  const std::string token = service.mint(json::parse(R"({"sub":"u1|s","exp":4000000000})").value());
  const json::Value tokens = json::parse(R"({"token":")" + token + R"(","refreshToken":"r0"})").value();
  EXPECT_TRUE(state_->gateway.store_gateway_tokens(tokens).ok());
}

identity::MachineFile SapAppFixture::give_keys(std::string name) {
  identity::MachineFile record = AppFixture::sample_machine_record(std::move(name));
  const keys::MachineKeys keys = keys::generate_machine_keys();
  record.machine_secret = keys.secret_text();
  sign_key_ = keys.signing_public_key_text();
  // The same record goes into the running App and into its machine file, so code reading either
  // one sees the same keys. Only the public signing key is kept in the fixture, for sign_key().
  app.app().machine.with_lock([&](auto& machine) { machine = record; });
  EXPECT_TRUE(identity::write_machine_file(data_folder::machine_json_path(app.home()), record).ok());
  return record;
}

std::string SapAppFixture::sign_key() const { return sign_key_; }

void SapAppFixture::set_stored(const sap::Stored& stored) {
  state_->stored.with_lock([&](sap::Stored& s) { s = stored; });
}

sap::Stored SapAppFixture::stored() {
  // Returns a copy made under the lock, so later changes to the state do not show in it.
  return state_->stored.with_lock([](const sap::Stored& s) { return s; });
}

// Reads the file on disk rather than the state in memory, so a test sees what was really saved.
std::string SapAppFixture::state_file() { return file_text(app.home() / "sap" / "state.json"); }

}  // namespace zelto::testing
