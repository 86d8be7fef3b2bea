// Connecting a server of mcp.json now, by its name there: the server is
// the one-server plugin with the entry's id, its server named "mcp".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

// "No server named {name} in mcp.json.".
std::string no_server_named_text(std::string_view name);

// Fails only when the entry is unfit: no entry of exactly that name, its
// problem, or "{name} is turned off." (a problem first). With `fresh` the
// live connection is dropped first and the status override cleared. Then
// one attempt runs through connect_plugin_server; its failure is not the
// caller's (the status shows it), only logged at INFO "an MCP server did
// not connect".
Task<Status> connect_configured_server(std::shared_ptr<app::App> app, std::string name, bool fresh);

}  // namespace zelto::mcp
