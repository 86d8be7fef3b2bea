// The two claims the gateway session reads of its access token: when it
// runs out (`exp`) and whose it is (`sub`). Nothing else of the token, its
// signature included, is looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::sap {

// The claims part (between the first and second ".") decoded as unpadded
// base64url and parsed as JSON; none on any failure, an "=" included.
std::optional<json::Value> decode_jwt_claims(std::string_view token);

// `exp` minus `now` (whole Unix seconds); an unusable `exp` (missing, a
// fraction, another type, 2^63 or more, unreadable claims) counts as 0.
std::int64_t compute_jwt_seconds_left(std::string_view token, std::int64_t now);

// The person's id: `sub` up to its first "|"; none when empty or unreadable.
std::optional<std::string> jwt_subject(std::string_view token);

}  // namespace zelto::sap
