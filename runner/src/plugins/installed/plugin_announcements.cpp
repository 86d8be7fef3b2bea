/*
 * Spreads a finished plugin change: first to the MCP host, then to the other Devices and the local
 * clients.
 */
#include "runner/src/plugins/installed/plugin_announcements.hpp"

#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::installed {

void announce_plugin_change(app::App& app, std::string_view plugin_id, CatalogFetch fetch) {
  // Dropped before the fetch starts, so that the new catalog is not asked for over a connection
  // with the old settings.
  plugin_host::mcp_host(app).invalidate_plugin_connections(plugin_id);
  if (fetch == CatalogFetch::start) plugin_host::mcp_host(app).ensure_plugin_catalog(plugin_id);
  republish_plugins(app);
}

void republish_plugins(app::App& app) {
  relay_link::publish_machine_blob(app);
  roster::announce_roster_changed(app);
}

}  // namespace zelto::installed
