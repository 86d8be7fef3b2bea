// The claims of a JSON Web Token, read without checking its signature: the
// sign-in tokens come straight from the token endpoint over TLS, and only
// the account id and email are taken from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// The JSON of the token's second "."-separated segment, decoded as base64url
// without padding; none when there is no second segment, it is padded or not
// base64url, or its bytes are not JSON.
std::optional<json::Value> read_token_claims(std::string_view token);

// The claims of a refreshed sign-in: the id token's, else (no id token, or
// unreadable claims) the access token's, else none.
std::optional<json::Value> sign_in_claims(const std::optional<std::string>& id_token, std::string_view access_token);

// The claims' member `name` when it is a string.
std::optional<std::string> string_claim(const std::optional<json::Value>& claims, std::string_view name);

}  // namespace zelto::agent
