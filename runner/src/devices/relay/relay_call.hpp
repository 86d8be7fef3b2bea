// One relay call, in the order every call follows: take the current client,
// build the request (the default header lines, the bearer token when the
// endpoint wants one, a compact JSON body), send it, turn a transport
// failure into "relay unreachable: {cause}", read the reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/http/http_response.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"

namespace zelto::relay {

inline constexpr std::string_view invalid_path_segment_text = "invalid relay path segment";

struct RelayCall {
  std::string method = "GET";
  // The relay base URL followed directly by the path and query.
  std::string url;
  // Sent as "authorization: Bearer {token}"; none: no such header at all.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  // "application/json" for a JSON body; a call with raw bytes names its own.
  std::string content_type = "application/json";
  // The client's 60 seconds unless a call sets its own.
  std::optional<std::chrono::milliseconds> timeout;
  // The most reply body bytes read (relay_reply_limit unless a call sets its own).
  std::optional<std::size_t> reply_limit;
};

// "relay unreachable: {cause}", the cause being the innermost of the HTTP
// client's error.
RelayCallError relay_unreachable(const Error& error);

// The request, as the relay sees it; the response unread. A call with a
// bearer token to a URL that check_secret_url refuses fails before any byte
// is sent.
Task<RelayResult<std::unique_ptr<http::HttpResponse>>> send_relay_request(const RelayClientState& state,
                                                                          RelayCall call);

// send_relay_request, then read_relay_reply.
Task<RelayResult<json::Value>> send_relay_call(const RelayClientState& state, RelayCall call);

// A JSON body: compact, the members of every object in byte order.
std::string relay_json_body(json::Object members);

// A value that goes into the path: base64url and UUID texts (every id the
// system makes) stay as they are, anything else is percent-encoded with the
// unreserved characters kept. "", ".", ".." and a value holding "/" are
// refused ("invalid relay path segment", no status), so a value from outside
// can never reach another endpoint.
RelayResult<std::string> relay_path_segment(std::string_view value);

// Query parameters, form-encoded (letters, digits and "*-._" kept, a space
// as "+", any other byte as %XX), in the order given, after "?".
std::string relay_query(const std::vector<std::pair<std::string_view, std::string>>& parameters);

}  // namespace zelto::relay
