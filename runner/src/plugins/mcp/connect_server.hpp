// Connecting one configured MCP server: started (or, later, reached over
// HTTP), initialized, its tools listed; and the connection's reaction to the
// server saying its tools changed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/variable_expansion.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/state/records/plugins/server_spec.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

// What the client says it is in every handshake.
ClientInfo zelto_client_info();

// "{name} lists more tools than Zelto keeps: {why}", for a tool list the
// catalog refused.
std::string tool_list_refused_text(std::string_view name, std::string_view why);

// The most `tools/list` pages one listing asks for.
inline constexpr std::size_t kMaxToolPages = 100;

// One server of one plugin.
struct ConnectTarget {
  std::string plugin;        // the id
  std::string display_name;  // for the user's texts
  std::string server;        // its name among the plugin's servers
  plugins::ServerSpec spec;
  installed::VariableValues variables;  // secret values included
  std::vector<std::string> secrets;     // the names of those
};

// "{plugin}/{server}".
std::string connection_key(std::string_view plugin, std::string_view server);

// Every tool, page after page, until a page names no new cursor or 100
// pages are read (then with a warning); the first failing page fails it.
Task<McpResult<std::vector<json::Value>>> list_server_tools(McpClient& client);

// Connects the server: a connection that completed the handshake and one
// tool listing, or the user's text of the failure. Keeps nothing: see
// open_server_connection. Dropping the task ends whatever it started.
Task<Result<std::shared_ptr<ServerConnection>>> connect_mcp_server(std::shared_ptr<app::App> app,
                                                                   ConnectTarget target);

// The live connection of the server, or a new one: under the key's connect
// lock, refused when the plugin's settings changed meanwhile ("{name}'s
// settings changed while it connected. Try again."), its tools saved to the
// plugin's catalog, and kept in the App's MCP host.
Task<Result<std::shared_ptr<ServerConnection>>> open_server_connection(std::shared_ptr<app::App> app,
                                                                       ConnectTarget target);

}  // namespace zelto::mcp
