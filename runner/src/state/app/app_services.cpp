/*
 * Chooses the concrete implementation behind the App's interfaces, filling members that are still
 * empty and keeping what a caller, such as a test, already put there. The order matters where one
 * binding is built from another. Only the relay client can fail here, and that ends the function
 * early with the members before it already filled.
 */
#include "runner/src/state/app/app_services.hpp"

#include <string>
#include <string_view>

#include "runner/src/bots/schedule/calendar_schedules.hpp"
#include "runner/src/bots/turn/run_turn.hpp"
#include "runner/src/devices/relay/relay_client_binding.hpp"
#include "runner/src/devices/sync/consumed_blob_deletion.hpp"
#include "runner/src/plugins/installed/installed_plugins.hpp"
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/state/roster/plain_runner_views.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/credentials/stored_credentials_service.hpp"
#include "runner/src/state/identity/key_bindings.hpp"
#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"

namespace zelto::app {

Status complete_seams(AppSeams& seams, Clock* clock, const AppEnvironment& environment) {
  if (!seams.key_vault) seams.key_vault = identity::make_key_vault();
  if (!seams.sealer) seams.sealer = identity::make_sealer();
  if (!seams.relay) seams.relay = ZELTO_TRY(relay::make_relay_client(clock, relay_link::dev_mode_on(environment)));
  if (!seams.catalog) seams.catalog = std::make_unique<marketplace::CatalogRefreshSource>();
  // The catalog is dereferenced here, so it must be filled first. The lookup copies
  // environment.variable and so does not depend on the environment argument staying alive; that
  // function must be set, since calling an empty one throws.
  if (!seams.credentials_service) seams.credentials_service = std::make_unique<credentials::StoredCredentialsService>(
        *seams.catalog, [variable = environment.variable](std::string_view name) {
          // A string_view need not end in a null byte, so the name is copied into a string that
          // lasts for the call.
          return variable(std::string(name).c_str());
        }, credentials::default_provider_endpoints(), provider_auth::built_in_sign_in_settings(environment.variable));
  if (!seams.plugins) seams.plugins = std::make_unique<installed::InstalledPlugins>();
  if (!seams.marketplace) seams.marketplace = std::make_unique<marketplace::MarketplaceState>();
  if (!seams.views) seams.views = std::make_unique<roster::PlainRunnerViews>();
  if (!seams.schedules) seams.schedules = std::make_unique<schedule::CalendarSchedules>();
  if (!seams.turns) seams.turns = turn::runner_turns();
  if (!seams.job_blobs) seams.job_blobs = std::make_unique<sync::RelayConsumedJobBlobs>();
  if (!seams.bridge_signer) seams.bridge_signer = sap::is_bridge_signer;
  return {};
}

}  // namespace zelto::app
