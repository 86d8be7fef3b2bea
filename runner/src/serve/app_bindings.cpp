/*
 * Completes the options an App is opened with, filling the services that are still empty and
 * keeping those the caller has set. The order matters: the environment is completed before the
 * bindings that read it, and the catalog exists before the credentials service that is built on
 * it. When a binding fails, its error is returned and the App is not opened.
 */
#include "runner/src/serve/app_bindings.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "runner/src/bots/schedule/calendar_schedules.hpp"
#include "runner/src/bots/turn/run_turn.hpp"
#include "runner/src/devices/relay/relay_client_binding.hpp"
#include "runner/src/devices/sync/consumed_blob_deletion.hpp"
#include "runner/src/plugins/installed/installed_plugins.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/plugins/mcp/mcp_registry.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/credentials/stored_credentials_service.hpp"
#include "runner/src/state/identity/key_bindings.hpp"
#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/plain_runner_views.hpp"

namespace zelto::serve {

Status bind_app_services(app::AppOptions& options, const std::filesystem::path& home) {
  options.environment = app::complete_environment(std::move(options.environment));
  // Refers to the completed environment inside `options`, so it must not be used once `options`
  // has been moved from.
  const app::AppEnvironment& environment = options.environment;
  // The fallback stays local: a null `options.clock` is still null when this function returns.
  Clock* clock = options.clock != nullptr ? options.clock : &system_clock();
  app::AppServices& services = options.services;
  if (!services.key_vault) services.key_vault = identity::make_key_vault();
  if (!services.sealer) services.sealer = identity::make_sealer();
  if (!services.relay) {
    // A failure leaves the function here, with the vault and sealer already set in `options` and
    // the later services still unbound.
    services.relay = ZELTO_TRY(relay::make_relay_client(clock, relay_link::dev_mode_on(environment)));
  }
  if (!services.catalog) services.catalog = std::make_unique<marketplace::CatalogRefreshSource>();
  if (!services.credentials_service) {
    // The catalog is dereferenced here, which the line before makes possible. The lambda holds its
    // own copy of the variable lookup, so it does not depend on `options`, which open_bound_app
    // moves from afterwards.
    services.credentials_service = std::make_unique<credentials::StoredCredentialsService>(
        *services.catalog, [variable = environment.variable](std::string_view name) {
          // A string_view need not end in a null character, so the name is copied into a string
          // before c_str() is taken.
          return variable(std::string(name).c_str());
        }, credentials::default_provider_endpoints(), provider_auth::built_in_sign_in_settings(environment.variable));
  }
  if (!services.plugins) services.plugins = std::make_unique<installed::InstalledPlugins>();
  if (!services.marketplace) services.marketplace = std::make_unique<marketplace::MarketplaceState>();
  if (!services.mcp_host) services.mcp_host = mcp::new_mcp_host(*clock, home);
  if (!services.views) services.views = std::make_unique<roster::PlainRunnerViews>();
  if (!services.schedules) services.schedules = std::make_unique<schedule::CalendarSchedules>();
  if (!services.turns) services.turns = turn::runner_turns();
  if (!services.job_blobs) services.job_blobs = std::make_unique<sync::RelayConsumedJobBlobs>();
  if (!services.bridge_signer) services.bridge_signer = sap::is_bridge_signer;
  if (!services.load_plugin_state) {
    // Nothing is loaded at this point: the folder is read when the App's services call this, with
    // the protector, write permission and clock given in that call. It captures nothing, so it
    // relies on no local of this function.
    services.load_plugin_state = [](const std::filesystem::path& folder, secrets::DataProtector& protector,
                                    bool may_write, const Clock& opening_clock) {
      return std::make_shared<Guarded<installed::PluginState>>(
          installed::load_installed_plugins(folder, protector, may_write, opening_clock));
    };
  }
  return {};
}

Result<std::shared_ptr<app::App>> open_bound_app(const data_folder::HomeAndPort& paths, app::AppOptions options) {
  // Binding has to come before the move below, and an error returns from here without open_app
  // being called.
  ZELTO_TRY_STATUS(bind_app_services(options, paths.home));
  return app::open_app(paths, std::move(options));
}

}  // namespace zelto::serve
