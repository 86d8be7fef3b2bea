// The transport of a remote server: MCP's streamable HTTP. Every message
// is a POST whose answer is JSON, a stream of server-sent events, or 202;
// the session id the server gives with its `initialize` answer goes with
// every later request, and after `notifications/initialized` one GET
// stream carries what the server sends on its own. Closing the transport
// aborts its transfers and ends the session with a DELETE in the
// background.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/http_request.hpp"
#include "runner/src/plugins/mcp/access_tokens.hpp"
#include "runner/src/plugins/mcp/mcp_transport.hpp"

namespace zelto::mcp {

struct HttpTransportSettings {
  std::string endpoint;
  // Sent last on every request, in this order; checked by the caller.
  std::vector<http::HeaderLine> headers;
  // None: no Authorization header.
  std::shared_ptr<AccessTokens> tokens;
  // A limit on each POST's whole transfer. None: the request's own limit
  // (the client's) decides, so a long tool call is never cut here.
  std::optional<std::chrono::milliseconds> post_limit;
  // How long the GET stream waits before it reopens when the server named
  // no `retry`.
  Clock::Duration default_reopen = std::chrono::seconds(1);
};

// Must be made on a task of the runtime that will run it.
Task<std::unique_ptr<McpTransport>> http_transport(std::shared_ptr<http::HttpClient> client,
                                                   HttpTransportSettings settings);

// The failure of an HTTP answer with a status outside 200–299: "{code}
// {reason}", and for 401 (auth required) or a 403 whose challenge names
// `insufficient_scope` the first WWW-Authenticate value after ": ".
McpError http_status_error(std::uint16_t status, std::optional<std::string_view> challenge);

// A failure of the HTTP client itself, told apart as a failure to connect,
// a time-out or another transport error.
McpError http_client_error(const std::string& text);

}  // namespace zelto::mcp
