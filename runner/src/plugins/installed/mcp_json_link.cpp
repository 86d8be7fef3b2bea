/*
 * Tells whether an installed plugin stands for a server of mcp.json, and takes such a server out
 * again.
 */
#include "runner/src/plugins/installed/mcp_json_link.hpp"

#include <utility>

#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_edits.hpp"
#include "runner/src/plugins/mcp_json/app_mcp_json.hpp"

namespace zelto::installed {

std::optional<std::string> mcp_json_holder(app::App& app, std::string_view id) {
  return with_plugin_lock(app, [&](const PluginState& state) -> std::optional<std::string> {
    const plugins::Installed* entry = find_installed_plugin(state.installed, id);
    // An entry installed from another source answers the same as an unknown id.
    if (entry == nullptr || entry->source != mcp_json_source) return std::nullopt;
    return entry->manifest.name;
  });
}

Task<Status> remove_mcp_json_server(app::App& app, std::string server_name) {
  // Kept in this coroutine's frame until the awaited removal is done, since the place handed to it
  // comes from this object.
  mcp_json::AppMcpJson access(app);
  Task<Status> removal = mcp_json::remove_mcp_server(access.place(), std::move(server_name));
  co_return co_await std::move(removal);
}

}  // namespace zelto::installed
