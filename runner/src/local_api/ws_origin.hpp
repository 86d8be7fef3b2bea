// Which browser pages may open the local API's WebSocket: only pages served
// from this computer's loopback addresses. A request without an `Origin`
// (a native client) is accepted.
#pragma once

#include <optional>
#include <string_view>

namespace zelto::local_api {

// True for no origin, and for one whose host is `localhost`, an address in
// 127.0.0.0/8 or [::1], with any scheme and port; "null" and origins that
// do not parse are refused.
bool is_allowed_ws_origin(std::optional<std::string_view> origin);

}  // namespace zelto::local_api
