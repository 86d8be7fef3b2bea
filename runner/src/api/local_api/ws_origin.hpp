// Which browser pages may open the local API's WebSocket: only pages served
// from this computer's loopback addresses, reached under a loopback name. A
// request without an `Origin` (a native client) is accepted.
#pragma once

#include <optional>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace zelto::local_api {

// True for no origin, and for one whose whole text is `scheme "://" host
// [":" port]` with a loopback host (the program's one strict test): nothing
// after it, no user-info. "null", "" and other texts are refused.
bool is_allowed_ws_origin(std::optional<std::string_view> origin);

// True for no `Host`, and for `host [":" port]` with a loopback host. A
// page on a name that the attacker points at 127.0.0.1 (DNS rebinding) is
// same-origin to itself, so only the `Host` it sends gives it away.
bool is_allowed_ws_host(std::optional<std::string_view> host);

// Both checks on a request head; `Origin` or `Host` given twice is refused.
bool has_allowed_origin_and_host(const boost::beast::http::request<boost::beast::http::string_body>& request);

}  // namespace zelto::local_api
