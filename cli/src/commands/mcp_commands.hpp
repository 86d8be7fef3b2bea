// `zelto mcp …`: each subcommand is one or a few `mcp.` local API requests,
// made to the running serve when one answers and otherwise in this process
// on its own App, and some printing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "cli/src/command_line/cli.hpp"
#include "cli/src/commands/command_io.hpp"
#include "runner/src/plugins/mcp_json/server_imports.hpp"

namespace zelto::app {
class App;
}

namespace zelto::commands {

// How long `get` and every reconnect of this process let the server it has
// just connected end before the command goes on.
inline constexpr auto dropped_connection_pause = std::chrono::milliseconds(300);

struct McpCommandIo {
  WriteText out;
  // The progress lines.
  WriteText err;
  request_client::LocalApiRoute route;
  // The other applications' files `import` reads without a FILE.
  std::function<std::vector<mcp_json::ImportCandidate>()> import_sources;
};

// The process's streams, the standard methods, this user's applications.
McpCommandIo standard_mcp_command_io();

// A failure the command has already shown: the program exits with code 1
// and prints no "Error: " line. Its message is empty.
Status shown_failure();
bool is_shown_failure(const Error& error);

// Connects the server with mcp.reconnect ("Connecting {name}…" on standard
// error first) and gives the reply's `server` (null without one). A
// connection this process made is dropped again before it returns.
Task<Result<json::Value>> reconnect_server(std::shared_ptr<app::App> app, std::string name, const McpCommandIo& io);

Task<Status> run_mcp_command(cli::McpCommand command, std::shared_ptr<app::App> app, McpCommandIo io);

}  // namespace zelto::commands
