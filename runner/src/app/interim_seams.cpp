#include "runner/src/app/interim_seams.hpp"

#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/app/chat_messages.hpp"
#include "runner/src/app/routines.hpp"
#include "runner/src/app/stored_credentials_service.hpp"
#include "runner/src/app/turn_registry.hpp"
#include "runner/src/identity/key_bindings.hpp"
#include "runner/src/relay/relay_client_binding.hpp"
#include "runner/src/turn_run/run_turn.hpp"
#include "runner/src/records/provider_rows.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::app {

std::shared_ptr<const models::Catalog> BuiltinCatalogSource::current() const { return models::current_catalog(); }

Task<Status> BuiltinCatalogSource::refresh() { co_return Status(); }

Task<Status> BuiltinCatalogSource::force_refresh() { co_return Status(); }

BuiltinMarketplaceSource::BuiltinMarketplaceSource()
    : index_(std::make_shared<const json::Value>(json::Object{{"plugins", json::Array{}}})) {}

Task<Status> BuiltinMarketplaceSource::refresh() { co_return Status(); }

Task<Status> BuiltinMarketplaceSource::force_refresh() { co_return Status(); }

json::Value PlainRunnerViews::chat_view(App& app, const chat::Chat& chat) { return app::chat_view(app, chat); }

json::Value PlainRunnerViews::routine_view(App& app, const roster::Routine& routine) {
  return app::routine_view(app, routine);
}

std::vector<std::string> PlainRunnerViews::running_chat_ids(App& app) { return app::running_chat_ids(app); }

std::vector<roster::LiveTurn> PlainRunnerViews::running_turn_list(App& app) { return app::running_turn_list(app); }

void PlainRunnerViews::broadcast_running_turns(App& app) { app::broadcast_running_turns(app); }

Status complete_seams(AppSeams& seams, Clock* clock, const AppEnvironment& environment) {
  if (!seams.key_vault) seams.key_vault = identity::make_key_vault();
  if (!seams.sealer) seams.sealer = identity::make_sealer();
  if (!seams.relay) seams.relay = ZELTO_TRY(relay::make_relay_client(clock));
  if (!seams.catalog) seams.catalog = std::make_unique<BuiltinCatalogSource>();
  if (!seams.credentials_service) seams.credentials_service = std::make_unique<StoredCredentialsService>(
        *seams.catalog, [variable = environment.variable](std::string_view name) {
          return variable(std::string(name).c_str());
        });
  if (!seams.plugins) seams.plugins = std::make_unique<NoPlugins>();
  if (!seams.marketplace) seams.marketplace = std::make_unique<BuiltinMarketplaceSource>();
  if (!seams.mcp_host) seams.mcp_host = std::make_unique<NoMcpHost>();
  if (!seams.views) seams.views = std::make_unique<PlainRunnerViews>();
  if (!seams.schedules) seams.schedules = std::make_unique<IntervalScheduleService>();
  if (!seams.turns) seams.turns = turn::runner_turns();
  if (!seams.job_blobs) seams.job_blobs = std::make_unique<KeepConsumedJobBlobs>();
  return {};
}

}  // namespace zelto::app
