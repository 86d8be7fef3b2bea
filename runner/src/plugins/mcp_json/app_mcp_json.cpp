/*
 * Binds the mcp.json operations to the App: the host forwards its calls to the plugin host, the
 * roster and the relay link, and AppMcpJson bundles that host with the other pieces an operation
 * needs into one McpJsonPlace.
 */
#include "runner/src/plugins/mcp_json/app_mcp_json.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::mcp_json {

void AppMcpJsonHost::invalidate_plugin_connections(std::string_view plugin_id) {
  plugin_host::mcp_host(app_).invalidate_plugin_connections(plugin_id);
}

roster::AutoReview AppMcpJsonHost::auto_review_settings() { return roster::auto_review_settings(app_); }

Status AppMcpJsonHost::set_auto_review(roster::AutoReview settings) {
  return roster::set_auto_review(app_, std::move(settings));
}

void AppMcpJsonHost::announce_plugins_changed() {
  relay_link::publish_machine_blob(app_);
  roster::announce_roster_changed(app_);
}

AppMcpJson::AppMcpJson(app::App& app) : app_(app), host_(app), protector_(secrets::user_data_protector(app.environment)) {}

// Asks the plugin service anew on each call and uses own_runtime_ only when it gives null.
McpJsonRuntime& AppMcpJson::runtime() {
  McpJsonRuntime* kept = plugin_host::plugins_service(app_).mcp_json_runtime();
  return kept != nullptr ? *kept : own_runtime_;
}

// Dereferences plugin_state, so that must be set before a place is asked for.
McpJsonPlace AppMcpJson::place() {
  return {app_.home, host_, *app_.plugin_host.plugin_state, protector_, runtime()};
}

}  // namespace zelto::mcp_json
