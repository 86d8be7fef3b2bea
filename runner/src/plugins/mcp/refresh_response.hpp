// Reading a token endpoint's answer to a refresh, which some servers send
// form-encoded rather than as JSON.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::mcp {

// One JSON value (any kind) as it is; else UTF-8 text holding "=" read as
// form pairs into an object of strings, where `expires_in` and
// `refresh_token_expires_in` become numbers when they are unsigned decimal
// numbers (a leading "+" allowed) and a later key wins; else none.
std::optional<json::Value> parse_refresh_response(std::string_view body);

}  // namespace zelto::mcp
