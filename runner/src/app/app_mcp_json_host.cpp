/*
 * Passes what the mcp.json operations ask for on to the App's MCP host, settings and events,
 * keeping no state of its own.
 */
#include "runner/src/app/app_mcp_json_host.hpp"

#include "runner/src/app/app.hpp"
#include "runner/src/app/bots.hpp"
#include "runner/src/app/machine_blob_publication.hpp"
#include "runner/src/app/mcp_host.hpp"
#include "runner/src/app/roster_changes.hpp"

namespace zelto::app {

void AppMcpJsonHost::invalidate_plugin_connections(std::string_view plugin_id) {
  app_.mcp_host->invalidate_plugin_connections(plugin_id);
}

roster::AutoReview AppMcpJsonHost::auto_review_settings() { return app::auto_review_settings(app_); }

Status AppMcpJsonHost::set_auto_review(roster::AutoReview settings) {
  return app::set_auto_review(app_, std::move(settings));
}

void AppMcpJsonHost::announce_plugins_changed() {
  // Comes before the event because, with a joined identity, it first writes this Device's plugin
  // statuses into the roster.
  publish_machine_blob(app_);
  broadcast_event(app_, roster_changed_event(app_));
}

}  // namespace zelto::app
