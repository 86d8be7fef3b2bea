// An MCP server inside the test process, behind a transport of its own: no
// child process, answers computed by the test.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"

namespace zelto::testing {

// The `result` of a request, by method and params.
using InMemoryAnswer = std::function<json::Value(const std::string& method, const json::Value& params)>;

// Answers `initialize` (version 2025-06-18, no capability) and `tools/list`
// (no tool) itself unless `answer` is given.
std::unique_ptr<mcp::McpTransport> in_memory_transport(InMemoryAnswer answer = {});

// A client connected to such a server.
std::shared_ptr<mcp::McpClient> connect_in_memory(InMemoryAnswer answer = {});

}  // namespace zelto::testing
