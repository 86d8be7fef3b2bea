// Judging a failed connection, and when a saved sign-in's token runs out.
#pragma once

#include <optional>
#include <string>

#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/mcp_error.hpp"

namespace zelto::mcp {

// The server's sign-in challenge when the failure asks for a sign-in: the
// challenge of an auth-required or insufficient-scope cause, "" for an HTTP
// 401 cause or for an error whose lower-cased text holds "auth required" or
// "401 unauthorized"; none otherwise.
std::optional<std::string> is_auth_required_error(const McpError& error);

// Whether another handshake attempt is worth it: a connect failure or a
// time-out, an HTTP status of 408, 429 or 500–599 but 501; else "HTTP " and
// such a status in the text, or "error sending request" in it.
bool is_retryable_connect_error(const McpError& error);

// Whether an HTTP status is worth retrying.
bool is_retryable_status(int status);

// `signed_in_at` plus `tokens.expires_in` of a saved sign-in, both JSON
// numbers, finite, the lifetime above 0; none otherwise.
std::optional<double> compute_saved_token_expiry(const json::Value& saved_sign_in);

}  // namespace zelto::mcp
