// Where a bearer token or a sign-in may be sent. A token in the clear is as
// good as the machine's key to whoever reads it on the way, so plain http is
// allowed only to this computer, or when the user runs a development relay
// (ZELTO_DEV). The rule reads the URL's own text: the scheme in any letter
// case, the host with the one loopback test of the program.
#pragma once

#include <string_view>

#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::relay {

inline constexpr std::string_view relay_url_needs_https_text = "the relay URL must use https";

// Success for `secure` (https, wss), and for `plain` (http, ws) when
// `plain_allowed` or the host is loopback; every other URL, one without a
// scheme included, fails with relay_url_needs_https_text and no status.
RelayStatus check_secret_url(std::string_view url, bool plain_allowed, std::string_view secure = "https",
                             std::string_view plain = "http");

}  // namespace zelto::relay
