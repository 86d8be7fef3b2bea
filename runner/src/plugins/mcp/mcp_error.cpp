/*
 * Words a failure for display and builds protocol and closed errors, which carry neither a code
 * nor causes.
 */
#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::mcp {

std::string McpError::text() const {
  // Code -32601 with "Method not found" gives "MCP error -32601: Method not found"; a json_rpc
  // error without a code falls through to the bare message.
  if (kind == McpErrorKind::json_rpc && code) return "MCP error " + std::to_string(*code) + ": " + message;
  return message;
}

McpError protocol_error(std::string message) {
  return McpError{.kind = McpErrorKind::protocol, .message = std::move(message), .code = {}, .causes = {}};
}

McpError closed_error(std::string message) {
  return McpError{.kind = McpErrorKind::closed, .message = std::move(message), .code = {}, .causes = {}};
}

}  // namespace zelto::mcp
