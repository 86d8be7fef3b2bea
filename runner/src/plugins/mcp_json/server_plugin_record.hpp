// An mcp.json server as an installed plugin: a record with one server,
// "mcp", under which the connection manager, the bots' tools and the
// status the user sees treat it like a marketplace plugin's server.
#pragma once

#include <optional>
#include <string>

#include "runner/src/plugins/mcp_json/mcp_json_document.hpp"
#include "runner/src/state/records/plugins/installed_plugin.hpp"

namespace zelto::mcp_json {

// The one server name of every mcp.json plugin.
inline constexpr std::string_view mcp_json_server_name = "mcp";

// None for an entry whose settings are broken, that is turned off or that
// has a problem.
std::optional<plugins::Installed> installed_from_mcp_json_entry(const McpServerEntry& entry);
plugins::ServerSpec server_spec_from_settings(const McpServerSettings& settings);
// "Local MCP server · {file name of the command}", "Remote MCP server ·
// {host}", or "Remote MCP server" for a URL without a host.
std::string default_mcp_server_description(const McpServerSettings& settings);

}  // namespace zelto::mcp_json
