// Where the plugin state meets mcp.json: uninstalling a server of mcp.json
// that stands in the installed list as a plugin removes it from mcp.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::installed {

// What the plain, blocking uninstall answers for an mcp.json server, whose
// removal edits mcp.json (remove_mcp_json_server).
inline constexpr std::string_view mcp_json_unread_text = "Remove the server from mcp.json to uninstall it.";

// The mcp.json name of the server whose plugin record holds the id, if one
// does.
std::optional<std::string> mcp_json_holder(app::App& app, std::string_view id);

// Removes the server named `server_name` from mcp.json and forgets what is
// kept under its id (its secrets, sign-in among them, folder, override and
// auto-review rules).
Task<Status> remove_mcp_json_server(app::App& app, std::string server_name);

}  // namespace zelto::installed
