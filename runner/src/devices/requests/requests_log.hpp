// The log target of requests between Devices. Only a request's verb, its
// signer and a refusal's reason reach a line: bodies hold memory texts and
// tokens.
#pragma once

#include <string_view>

namespace zelto::requests {

inline constexpr std::string_view requests_log_target = "zelto::requests";

}  // namespace zelto::requests
