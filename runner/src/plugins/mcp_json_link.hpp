// Where the plugin state meets mcp.json: removing a server of mcp.json that
// stands in the installed list as a plugin. The mcp.json subsystem gives
// the real removal (its entry, folder, secrets and auto-review rules).
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/app/app.hpp"

namespace zelto::plugins {

inline constexpr std::string_view mcp_json_unread_text = "This build does not read mcp.json.";

// Removes the server named `server_name` from mcp.json and forgets what is
// kept under its id. This build reads no mcp.json, so no installed entry
// comes from it and this answers mcp_json_unread_text.
Status remove_mcp_json_server(app::App& app, std::string_view server_name);

}  // namespace zelto::plugins
