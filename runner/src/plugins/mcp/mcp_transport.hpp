// How the MCP client reaches a server: a channel of whole JSON-RPC message
// texts in both directions. The stdio transport is one binding; a remote
// transport is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/src/base/async/task.hpp"
#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::mcp {

// The largest message either side may send: a bigger one ends the
// conversation rather than the Runner's memory.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // Sends one message (compact JSON without a line end). The client calls
  // it from one task at a time.
  virtual Task<std::optional<McpError>> send(std::string message) = 0;

  // The next message from the server; an error (of the kind `closed` when
  // the server simply went away) once the transport has ended, and on every
  // call after that. The client calls it from one task at a time.
  virtual Task<McpResult<std::string>> receive() = 0;

  // Ends the conversation: later sends fail and receive() ends. Returns at
  // once, safe from any thread, also while a send or a receive waits.
  virtual void close() = 0;

  // A transport that sends each request on its own (HTTP) learns of a
  // request's failure before any answer comes: it hands the request's id
  // and why to `handler`, which the client sets once before its first send.
  // A transport of one stream never does.
  virtual void on_request_failure(std::function<void(std::int64_t, McpError)> /*handler*/) {}
};

}  // namespace zelto::mcp
