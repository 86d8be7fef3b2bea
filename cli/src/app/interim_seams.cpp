/*
 * Supplies the default parts an App runs with when its creator gives none. complete_seams fills
 * the empty slots, and the classes here answer from the credentials passed in, the current model
 * catalog and the App's running turns. Provider questions turn the credentials into row inputs
 * first and leave the rules to the roster functions, while model questions go to the catalog
 * alone. The built-in catalog and marketplace have nothing to fetch, so their refreshes succeed at
 * once.
 */
#include "cli/src/app/interim_seams.hpp"

#include "agent/src/json/parse.hpp"
#include "agent/src/json/record.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/app/chat_messages.hpp"
#include "cli/src/app/routines.hpp"
#include "cli/src/identity/key_bindings.hpp"
#include "cli/src/relay/relay_client_binding.hpp"
#include "cli/src/records/provider_rows.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::app {

std::vector<std::string> CatalogCredentialsService::list_provider_ids(
    const credentials::Credentials& credentials) const {
  return roster::list_provider_ids(credentials::provider_row_inputs(credentials));
}

std::string CatalogCredentialsService::provider_display_name(const credentials::Credentials& credentials,
                                                             std::string_view provider) const {
  return roster::provider_display_name(credentials::provider_row_inputs(credentials), provider);
}

std::vector<roster::ProviderStatus> CatalogCredentialsService::list_provider_statuses(
    const credentials::Credentials& credentials) const {
  // The temporary pointer from current() lives until the end of this statement, which keeps the
  // catalog alive throughout the call.
  return roster::build_provider_statuses(credentials::provider_row_inputs(credentials), *catalog_.current());
}

std::vector<ProviderModel> CatalogCredentialsService::list_provider_models(const credentials::Credentials&,
                                                                           std::string_view provider) const {
  std::vector<ProviderModel> out;
  for (const auto* model : catalog_.current()->models_of_provider(provider)) {
    out.push_back(ProviderModel{model->id, model->name, model->levels, model->images});
  }
  return out;
}

std::optional<std::string> CatalogCredentialsService::default_model_for_provider(const credentials::Credentials&,
                                                                                 std::string_view provider) const {
  return catalog_.current()->first_model_of_provider(provider);
}

bool CatalogCredentialsService::model_accepts_images(const credentials::Credentials&, std::string_view provider,
                                                     std::string_view model) const {
  // Holding the catalog in a local keeps it alive while found, which points into it, is read.
  const auto catalog = catalog_.current();
  const auto* found = catalog->find_model(provider, model);
  // A model the catalog doesn't know counts as one that takes no images.
  return found != nullptr && found->images;
}

Result<std::shared_ptr<agent::Provider>> CatalogCredentialsService::build_model_provider(App& app, std::string_view provider,
                                                                                std::string_view) {
  // The name is worked out inside the lock because it is read from the live credentials; only the
  // finished string leaves it.
  const std::string name =
      app.credentials.with_lock([&](const credentials::Credentials& c) { return provider_display_name(c, provider); });
  return fail(name + " is not connected");
}

std::shared_ptr<const models::Catalog> BuiltinCatalogSource::current() const { return models::current_catalog(); }

Task<Status> BuiltinCatalogSource::refresh() { co_return Status(); }

Task<Status> BuiltinCatalogSource::force_refresh() { co_return Status(); }

// The index starts with an empty plugins list, so a reader finds the key with nothing in it and
// not a missing one.
BuiltinMarketplaceSource::BuiltinMarketplaceSource()
    : index_(std::make_shared<const json::Value>(json::Object{{"plugins", json::Array{}}})) {}

Task<Status> BuiltinMarketplaceSource::refresh() { co_return Status(); }

Task<Status> BuiltinMarketplaceSource::force_refresh() { co_return Status(); }

// The app:: prefix is needed: without it the name would find this method itself and call it
// without end.
json::Value PlainRunnerViews::chat_view(App& app, const chat::Chat& chat) { return app::chat_view(app, chat); }

json::Value PlainRunnerViews::routine_view(App& app, const roster::Routine& routine) {
  return app::routine_view(app, routine);
}

std::vector<std::string> PlainRunnerViews::running_chat_ids(App& app) {
  // Turns are keyed by job, so a chat with several running jobs turns up several times. Sorting
  // first matters because std::unique drops only neighbouring repeats: c2, c1, c2 becomes c1, c2,
  // c2 and then c1, c2.
  return app.running_turns.with_lock([](const std::map<std::string, RunningTurn>& turns) {
    std::vector<std::string> ids;
    for (const auto& [job_id, turn] : turns) ids.push_back(turn.chat_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  });
}

std::vector<roster::LiveTurn> PlainRunnerViews::running_turn_list(App& app) {
  return app.running_turns.with_lock([](const std::map<std::string, RunningTurn>& turns) {
    std::vector<roster::LiveTurn> list;
    // One entry per job, in job id order as the map keeps it; unlike the chat ids above, a chat
    // may appear more than once.
    for (const auto& [job_id, turn] : turns) {
      list.push_back(roster::LiveTurn{job_id, turn.chat_id, turn.bot_id, turn.routine_id, turn.activity});
    }
    return list;
  });
}

// Only empty slots are filled, so whatever the caller has set stays in place.
Status complete_seams(AppSeams& seams, Clock* clock) {
  if (!seams.key_vault) seams.key_vault = identity::make_key_vault();
  if (!seams.sealer) seams.sealer = identity::make_sealer();
  // A relay client that can't be made ends the function with its error, leaving the slots below as
  // they were.
  if (!seams.relay) seams.relay = ZELTO_TRY(relay::make_relay_client(clock));
  if (!seams.catalog) seams.catalog = std::make_unique<BuiltinCatalogSource>();
  // The service is built on the catalog in the slot above, so that one must be filled first and
  // must not be replaced or destroyed while the service is in use.
  if (!seams.credentials_service) seams.credentials_service = std::make_unique<CatalogCredentialsService>(*seams.catalog);
  if (!seams.plugins) seams.plugins = std::make_unique<NoPlugins>();
  if (!seams.marketplace) seams.marketplace = std::make_unique<BuiltinMarketplaceSource>();
  if (!seams.mcp_host) seams.mcp_host = std::make_unique<NoMcpHost>();
  if (!seams.views) seams.views = std::make_unique<PlainRunnerViews>();
  if (!seams.schedules) seams.schedules = std::make_unique<IntervalScheduleService>();
  if (!seams.command_runs) seams.command_runs = std::make_unique<NoCommandRuns>();
  return {};
}

}  // namespace zelto::app
