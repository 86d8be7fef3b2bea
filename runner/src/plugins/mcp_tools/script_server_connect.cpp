/*
 * Connects a plugin's servers one after another and adds the tools of each to the host's
 * catalogue. It first consults the catalogue's set of connected plugins and the plugin's status,
 * either of which can end it early. The locks are held only for those short reads and writes, not
 * while a connection is awaited.
 */
#include "runner/src/plugins/mcp_tools/script_server_connect.hpp"

#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"

namespace zelto::mcp_tools {

Task<std::vector<std::string>> connect_server_for_script(std::shared_ptr<const ScriptToolHost> host,
                                                         plugins::Installed plugin, CancellationToken cancel) {
  const std::string id = plugin.manifest.id;
  const bool connected = host->catalogue().with_lock(
      [&](const ScriptCatalogue& catalogue) { return catalogue.connected_plugins.contains(id); });
  if (connected) co_return std::vector<std::string>{};

  const std::optional<roster::PluginStatus> status =
      installed::with_plugin_lock(*host->app(), [&](const installed::PluginState& state) {
        return installed::installed_plugin_status(state, id);
      });
  // Connecting could not succeed in these states, so the detail is handed back as the only failure
  // and the plugin stays unmarked.
  if (status && (status->state == roster::plugin_needs_auth || status->state == roster::plugin_needs_setup)) {
    co_return std::vector<std::string>{status->detail};
  }

  std::vector<std::string> failures;
  for (const auto& server_entry : plugin.manifest.servers) {
    const std::string server = server_entry.first;
    Task<Result<std::shared_ptr<mcp::ServerConnection>>> connecting = mcp::connect_plugin_server(host->app(), id, server);
    Task<void> stopped = cancel.cancelled();
    // Index 0 means the connection attempt finished first; otherwise the cancellation did.
    auto outcome = co_await race(std::move(connecting), std::move(stopped));
    if (outcome.index() != 0) co_return failures;
    Result<std::shared_ptr<mcp::ServerConnection>> connection = std::move(std::get<0>(outcome));
    if (!connection.ok()) {
      const std::string& error = connection.error().message();
      log::warn(mcp::kMcpLogTarget, script_connect_failed_text, {{"error", error}, {"plugin", id}, {"server", server}});
      failures.push_back(error);
      continue;
    }
    const mcp::ServerConnection& live = **connection;
    // Registered at once, so these tools stay usable when a later server fails or the work is
    // cancelled.
    register_server_tools(*host, plugin, live.server, live.instructions, mcp::connection_tools(live), live.has_resources);
  }
  // One failure keeps the plugin out of the set, and the next call then goes through all its
  // servers again.
  if (failures.empty()) {
    host->catalogue().with_lock([&](ScriptCatalogue& catalogue) { catalogue.connected_plugins.insert(id); });
  }
  co_return failures;
}

}  // namespace zelto::mcp_tools
