/*
 * Connects the mcp.json operations to the App. The host half passes their requests on to the MCP
 * host, the roster and the relay link. The access half bundles that host with the App's home,
 * plugin state and a protector into the place an operation works in.
 */
#include "runner/src/state/plugin_host/mcp_json_host.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::plugin_host {

void AppMcpJsonHost::invalidate_plugin_connections(std::string_view plugin_id) {
  app_.mcp_host->invalidate_plugin_connections(plugin_id);
}

roster::AutoReview AppMcpJsonHost::auto_review_settings() { return roster::auto_review_settings(app_); }

Status AppMcpJsonHost::set_auto_review(roster::AutoReview settings) {
  return roster::set_auto_review(app_, std::move(settings));
}

// The machine blob is published before the roster event is broadcast.
void AppMcpJsonHost::announce_plugins_changed() {
  relay_link::publish_machine_blob(app_);
  roster::broadcast_event(app_, roster::roster_changed_event(app_));
}

AppMcpJson::AppMcpJson(app::App& app) : app_(app), host_(app), protector_(secrets::user_data_protector(app.environment)) {}

mcp_json::McpJsonRuntime& AppMcpJson::runtime() {
  // The cast gives null both when the App has no plugin service and when the service is no holder,
  // so either case falls back to own_runtime_.
  auto* holder = dynamic_cast<McpJsonRuntimeHolder*>(app_.plugins.get());
  return holder != nullptr ? holder->mcp_json_runtime() : own_runtime_;
}

mcp_json::McpJsonPlace AppMcpJson::place() {
  return {app_.home, host_, app_.plugin_state, protector_, runtime()};
}

}  // namespace zelto::plugin_host
