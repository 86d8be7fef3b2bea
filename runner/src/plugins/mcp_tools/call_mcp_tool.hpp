// A bot's call of an MCP tool: the server is connected on demand, the
// request sent under the tool's time limit and the caller's stop, a
// sign-in the transport refreshed meanwhile saved back, and the answer
// turned into a tool result or one sentence for the model. A server that
// refuses for a missing scope has its sign-in forgotten and the scope
// remembered, so the next sign-in asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/granted_scopes.hpp"
#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

class McpTool;

inline constexpr std::string_view call_stopped_text = "Stopped";
// The reason the server is told when a call stops waiting for its answer.
inline constexpr std::string_view call_stopped_reason = "Stopped";
inline constexpr std::string_view call_timed_out_reason = "Timed out";

// "{tool} failed: {error}".
std::string call_failed_text(std::string_view tool, std::string_view error);
// "{tool} took too long".
std::string call_took_too_long_text(std::string_view tool);

// The call of `tool` with `arguments`; `stop` ends it with "Stopped". The
// caller keeps `tool` alive until the task ends.
Task<agent::ToolOutput> call_mcp_tool(const McpTool& tool, json::Value arguments, CancellationToken stop);

// What a server asked for when it refused a token for a missing scope;
// either text may be empty.
struct InsufficientScope {
  std::string scope;
  std::string challenge;
  friend bool operator==(const InsufficientScope&, const InsufficientScope&) = default;
};

// Reads the error's text and causes, one per line: a line naming
// insufficient_scope gives its Bearer challenge and the challenge's scope;
// "insufficient scope" in any case gives two empty texts; none otherwise.
std::optional<InsufficientScope> insufficient_scope_challenge(std::string_view error_lines);
std::optional<InsufficientScope> insufficient_scope_challenge(const mcp::McpError& error);

}  // namespace zelto::mcp_tools
