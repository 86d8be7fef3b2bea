/*
 * Ties an App to its SAP state through the registry app.sap_states, keyed by the App's home
 * folder. The registry gets a callback that loads the state with the App's protector, clock and
 * dev mode setting; the two ways in differ only in where the gateway URL comes from.
 */
#include "runner/src/sap/open_sap_state.hpp"

#include "runner/src/sap/gateway_url.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::sap {

namespace {

Result<std::shared_ptr<SapState>> load_for(app::App& app, std::string gateway_url) {
  GatewayClientOptions options;
  options.plain_http_allowed = relay_link::dev_mode_on(app.environment);
  return load_sap_stored_state(app.home, std::move(gateway_url), sap_data_protector(app), app.clock, options);
}

}  // namespace

secrets::DataProtector sap_data_protector(const app::App& app) { return secrets::user_data_protector(app.environment); }

Result<std::shared_ptr<SapState>> open_sap_state(app::App& app) {
  // The variable is read inside the callback, so a changed value has no effect on calls for which
  // the registry does not run the load.
  return app.sap_states.open(app.home,
                             [&] { return load_for(app, choose_gateway_url(app.variable(gateway_url_variable))); });
}

Status install_sap_state(app::App& app, std::string gateway_url) {
  auto state = app.sap_states.open(app.home, [&] { return load_for(app, std::move(gateway_url)); });
  if (!state.ok()) return fail(std::move(state).error());
  return {};
}

bool is_bridge_signer(app::App& app, std::string_view key) {
  auto state = open_sap_state(app);
  if (!state.ok()) return false;
  // The comparison runs under the lock because another task may replace the bridge meanwhile.
  return (*state)->stored.with_lock(
      [&](const Stored& stored) { return stored.bridge && stored.bridge->sign == key; });
}

}  // namespace zelto::sap
