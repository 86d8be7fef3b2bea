// Where the plugin state meets mcp.json: removing a server of mcp.json that
// stands in the installed list as a plugin. The mcp.json subsystem gives
// the real removal (its entry, folder, secrets and auto-review rules).
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/app/app.hpp"

namespace zelto::plugins {

inline constexpr std::string_view mcp_json_unread_text = "Remove the server from mcp.json to uninstall it.";

// Removes the server named `server_name` from mcp.json and forgets what is
// kept under its id. Until the mcp methods edit the file for the App, this
// answers mcp_json_unread_text and changes nothing.
Status remove_mcp_json_server(app::App& app, std::string_view server_name);

}  // namespace zelto::plugins
