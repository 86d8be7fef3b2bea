// The edits of mcp.json made on the user's behalf: save (add, change,
// rename) a server, turn it on or off, hide or show one of its tools,
// remove it. Each reads the file, changes its tree as written, writes the
// whole file back (atomically, private to the user), rebuilds the plugin
// state's server list from what it wrote and applies the change. A rename
// carries along, and a removal forgets, what is kept under the server's id:
// its secrets (the sign-in among them), status override, folder with the
// saved tool catalog, and the auto-review rules that name its tools.
// An edit that fails before the write leaves file and state unchanged; a
// failure after it (saving secrets, moving a folder) is logged and the edit
// completes.
#pragma once

#include <optional>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_place.hpp"

namespace zelto::mcp_json {

// The saved name, trimmed.
Task<Result<std::string>> save_mcp_server(McpJsonPlace place, std::string name, std::optional<std::string> previous,
                                          json::Value config);
Task<Status> set_server_enabled(McpJsonPlace place, std::string name, bool enabled);
Task<Status> set_tool_exposure(McpJsonPlace place, std::string name, std::string tool, bool hidden);
Task<Status> remove_mcp_server(McpJsonPlace place, std::string name);

// The steps the edits are made of; the edit lock is held by the caller.
// "{problem} Fix the file first." for a file that does not read.
Result<McpJsonDocument> read_mcp_json_for_edit(const std::filesystem::path& home);
// Writes mcp_json_text of the tree and rebuilds the server list from it,
// under the plugin lock; "Cannot write mcp.json: {error}".
Result<McpJsonChange> write_mcp_json(McpJsonPlace place, const OrderedJson& tree);
void carry_over_server_rename(McpJsonPlace place, const std::string& old_id, const std::string& new_id);

}  // namespace zelto::mcp_json
