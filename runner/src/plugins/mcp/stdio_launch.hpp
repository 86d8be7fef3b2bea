// Starting a stdio MCP server: its command line, environment and working
// folder from the plugin's settings, the child process, its standard-error
// reader and the handshake, with the texts a user sees when it fails.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/variable_expansion.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/records/plugins/server_spec.hpp"

namespace zelto::mcp {

// "~" is the user's profile folder; "~/x" and "~\x" are x inside it. Any
// other text, "~user/x" and "a~b" among them, comes back unchanged, and so
// does every text when the profile folder is unknown.
std::string expand_home_path(std::string_view text);

// The program a command names: the first PATH folder holding it as an
// executable regular file, or the text unchanged when it holds "/" or is
// not found; and the label that names it in start errors.
struct StdioCommand {
  std::string program;
  std::string label;  // "{command} ({program})" when the two differ
};
StdioCommand build_stdio_command(std::string_view command);

struct StdioStart {
  std::string plugin;        // the id, for logs and the default folder
  std::string display_name;  // for the user's texts
  plugins::StdioServer spec;
  installed::VariableValues variables;
  // The names among them whose values are secret: never filled into the
  // command line.
  std::vector<std::string> secrets;
};

struct StartedStdioServer {
  std::shared_ptr<McpClient> client;
  std::shared_ptr<StderrTail> stderr_tail;
};

// Starts the server and runs the handshake once. The failures are the
// user's texts; everything started is ended with them.
Task<Result<StartedStdioServer>> start_stdio_server(std::filesystem::path home, StdioStart start, ClientInfo info,
                                                    NotificationHandler handler);

}  // namespace zelto::mcp
