/*
 * Connects the plugins' mcp.json handling to the App: AppMcpJsonHost forwards its requests to the
 * App's operations, and AppMcpJson bundles that host with the home folder, plugin state, protector
 * and runtime into the place such code works on.
 */
#include "runner/src/state/app/app_mcp_json_host.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/bots.hpp"
#include "runner/src/state/app/machine_blob_publication.hpp"
#include "runner/src/state/app/mcp_host.hpp"
#include "runner/src/state/app/plugins_service.hpp"
#include "runner/src/state/app/roster_changes.hpp"
#include "runner/src/state/app/user_data_protector.hpp"

namespace zelto::app {

void AppMcpJsonHost::invalidate_plugin_connections(std::string_view plugin_id) {
  app_.mcp_host->invalidate_plugin_connections(plugin_id);
}

roster::AutoReview AppMcpJsonHost::auto_review_settings() { return app::auto_review_settings(app_); }

Status AppMcpJsonHost::set_auto_review(roster::AutoReview settings) {
  return app::set_auto_review(app_, std::move(settings));
}

void AppMcpJsonHost::announce_plugins_changed() {
  publish_machine_blob(app_);
  broadcast_event(app_, roster_changed_event(app_));
}

AppMcpJson::AppMcpJson(App& app) : app_(app), host_(app), protector_(user_data_protector(app.environment)) {}

// The runtime of the App's plugin service is preferred, so that users of that service share one.
// The cast gives null when the service is not a McpJsonRuntimeHolder, and this object's own
// runtime serves instead.
plugins::mcp_json::McpJsonRuntime& AppMcpJson::runtime() {
  auto* holder = dynamic_cast<McpJsonRuntimeHolder*>(app_.plugins.get());
  return holder != nullptr ? holder->mcp_json_runtime() : own_runtime_;
}

plugins::mcp_json::McpJsonPlace AppMcpJson::place() {
  return {app_.home, host_, app_.plugin_state, protector_, runtime()};
}

}  // namespace zelto::app
