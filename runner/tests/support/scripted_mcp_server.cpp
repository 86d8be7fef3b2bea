/*
 * Starts the Python MCP server script as a child process and connects a client to it over its
 * standard streams. The two path helpers also serve fixtures that need just the command line.
 */
#include "runner/tests/support/scripted_mcp_server.hpp"

#include "base/src/process/child_process.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/mcp/stdio_transport.hpp"

namespace zelto::testing {

std::string scripted_mcp_server_script() { return source_path("runner/tests/plugins/mcp/scripted_mcp_server.py").string(); }

std::string python3_program() { return "/usr/bin/python3"; }

Task<mcp::McpResult<std::shared_ptr<mcp::McpClient>>> connect_scripted_server(std::string modes,
                                                                              mcp::NotificationHandler handler,
                                                                              process::EnvPairs environment) {
  process::SpawnOptions options;
  options.program = python3_program();
  options.args = {scripted_mcp_server_script(), std::move(modes)};
  options.environment = process::Environment::inherited();
  for (const auto& [name, value] : environment) options.environment.set(name, value);
  // The stdio transport sends the client's messages through the child's stdin, so it has to be a
  // pipe.
  options.stdin_mode = process::StdinMode::pipe;
  auto child = co_await process::spawn(std::move(options));
  // A failed spawn comes back as an MCP error, so callers handle it the same way as a failed
  // handshake.
  if (!child) co_return mcp::closed_error(child.error().message());
  std::unique_ptr<mcp::McpTransport> transport = co_await mcp::stdio_transport(std::move(*child));
  mcp::ClientInfo info{"Zelto", "0.1.9"};
  co_return co_await mcp::McpClient::connect(std::move(transport), std::move(info), std::move(handler));
}

std::string first_text(const json::Value& call_result) {
  const json::Value* content = call_result.find("content");
  // Only the first content item counts: a result that starts with an image gives "" even when a
  // text follows.
  if (content == nullptr || !content->is_array() || content->as_array().empty()) return {};
  const json::Value* text = content->as_array().front().find("text");
  return text != nullptr && text->is_string() ? text->as_string() : std::string();
}

}  // namespace zelto::testing
