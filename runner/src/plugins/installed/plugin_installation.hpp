// Installing, removing and refreshing plugins on this Runner: the plugin
// state and files changed under the plugin lock, the skill files written
// outside it, then the change announced (plugin_announcements.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::app {
class App;
}

namespace zelto::installed {

inline constexpr std::string_view installed_but_missing_text = "installed but missing";
inline constexpr std::string_view reserved_source_text = "Plugins cannot be installed with the source mcp.json.";
inline constexpr std::string_view marketplace_install_source = "marketplace";

// "The MCP server {name} in mcp.json has the id {id}. Rename it there first."
std::string mcp_json_id_taken_text(std::string_view server_name, std::string_view id);

// Checks the manifest, refuses the id of an mcp.json server and the
// reserved source, writes the skill files, records the manifest (a
// reinstall keeps its install time and plain values, replaces the source,
// clears the override and a held update) and saves; answers the plugin's
// status. A failed save is returned with the change kept in memory.
Result<roster::PluginStatus> install_plugin_from_manifest(app::App& app, const plugins::Manifest& manifest,
                                                          std::string_view source);

// Removes every entry with the id, with its secrets and override (a
// device-code prompt under way stays), its folder and the auto-review rules
// pinned to its tools. An mcp.json entry is refused (mcp_json_unread_text):
// it goes through remove_mcp_json_server, as the plugin request does.
// "Unknown plugin" changes nothing. A failed save is returned after the
// plugin's connections are dropped.
Status uninstall_plugin(app::App& app, std::string_view plugin_id);

// Brings plugins installed from the marketplace up to date with the index:
// a manifest that runs the same servers is applied, one that changes them
// is held back for the user to install again. The ids applied, in the
// installed list's order; nothing is saved or announced when there are
// none. A one-shot App beside a running serve changes nothing: the serve
// owns the plugin files.
std::vector<std::string> refresh_installed_manifests(app::App& app, std::span<const plugins::Manifest> index_plugins);

}  // namespace zelto::installed
