// Reaching a plugin's HTTP server: its endpoint and headers, the
// credentials it gets (a token of a variable, a saved sign-in that is
// refreshed or restored, or none), the handshake with retries of transient
// failures, and the one sentence a failure becomes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_request.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/http_transport.hpp"
#include "runner/src/plugins/mcp/oauth_session.hpp"

namespace zelto::mcp {

// The pauses between handshake attempts: three attempts at most.
inline constexpr std::array<std::chrono::milliseconds, 2> kHandshakePauses = {std::chrono::milliseconds(250),
                                                                               std::chrono::milliseconds(1000)};

// A device-code sign-in is refreshed when this little of its token is left.
inline constexpr double kRefreshMarginSeconds = 300;

// A fresh handler for each handshake attempt.
using HandlerFactory = std::function<NotificationHandler()>;

struct HttpConnected {
  std::shared_ptr<McpClient> client;
  std::optional<double> token_expiry;      // device-code sign-ins
  std::shared_ptr<OAuthSession> session;  // restored sign-ins
};

// The configured headers in name order, values expanded: one whose
// reference names an unset variable is left out; "Bad header {name}:
// {reason}", "Bad header value: {reason}" (the value never shown).
Result<std::vector<http::HeaderLine>> build_server_headers(const std::map<std::string, std::string>& headers,
                                                           const installed::VariableValues& variables);

// "{name} uses plain http, and Zelto sends sign-ins and tokens only over https."
std::string plain_http_text(std::string_view name);

// The handshake, tried again after 250 ms and 1000 ms while it fails in a
// way worth retrying; the last error otherwise. Pauses on `clock`.
Task<McpResult<std::shared_ptr<McpClient>>> retry_mcp_handshake(Clock& clock, std::shared_ptr<http::HttpClient> client,
                                                                HttpTransportSettings settings,
                                                                HandlerFactory make_handler);

// Connects an http server with the credentials its settings choose; the
// user's text of a failure.
Task<Result<HttpConnected>> connect_http_server(std::shared_ptr<app::App> app, const ConnectTarget& target,
                                                const plugins::HttpServer& spec, HandlerFactory make_handler);

// Saves the tokens a restored sign-in now holds, unless the saved ones are
// equal; a failure to save is logged.
void save_session_tokens(app::App& app, std::string_view plugin, std::string_view server, const std::string& client_id,
                         const json::Value& tokens);

}  // namespace zelto::mcp
