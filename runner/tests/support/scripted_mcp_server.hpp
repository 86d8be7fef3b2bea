// The scripted MCP server of runner/tests/plugins/mcp/scripted_mcp_server.py (its
// modes and tools are listed there), started over stdio for a client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "base/src/process/environment.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"

namespace zelto::testing {

// The script's path, and python3's.
std::string scripted_mcp_server_script();
std::string python3_program();

// Starts the script with `modes` (and `environment` over the inherited
// one) and runs the handshake.
Task<mcp::McpResult<std::shared_ptr<mcp::McpClient>>> connect_scripted_server(std::string modes,
                                                                              mcp::NotificationHandler handler = {},
                                                                              process::EnvPairs environment = {});

// The first text content of a tools/call result ("" without one).
std::string first_text(const json::Value& call_result);

}  // namespace zelto::testing
