/*
 * Reads the claims of a session token to tell how long it lasts and whose it is. Both questions go
 * through one decoder, which takes the part after the first dot and gives nothing for a token it
 * cannot read. The header and signature parts are not looked at.
 */
#include "runner/src/sap/jwt_claims.hpp"

#include <limits>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"

namespace zelto::sap {

std::optional<json::Value> decode_jwt_claims(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view claims = token.substr(first + 1);
  // Without a second dot the claims run to the end of the token.
  if (const std::size_t second = claims.find('.'); second != std::string_view::npos) claims = claims.substr(0, second);
  // The shared decoder forgives trailing "="; a padded claims part is no
  // token this session accepts.
  if (claims.find('=') != std::string_view::npos) return std::nullopt;
  const Base64UrlDecoded decoded = decode_base64url(claims);
  if (!decoded.ok()) return std::nullopt;
  Result<json::Value> value =
      json::parse(std::string_view(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size()));
  if (!value.ok()) return std::nullopt;
  return std::move(*value);
}

std::int64_t compute_jwt_seconds_left(std::string_view token, std::int64_t now) {
  // An unreadable token or one without a whole-number "exp" counts as ending at 0, so at any
  // present-day time it is long expired and gets refreshed.
  std::int64_t exp = 0;
  if (const std::optional<json::Value> claims = decode_jwt_claims(token)) {
    if (const json::Value* found = claims->find("exp"); found && found->is_integer()) {
      if (const std::optional<std::int64_t> value = found->as_i64()) exp = *value;
    }
  }
  // Saturate rather than overflow for claims at the edges of the range.
  if (now > 0 && exp < std::numeric_limits<std::int64_t>::min() + now) return std::numeric_limits<std::int64_t>::min();
  // With exp 1090 and now 1000 this gives 90; a negative result means the token has expired.
  return exp - now;
}

std::optional<std::string> jwt_subject(std::string_view token) {
  const std::optional<json::Value> claims = decode_jwt_claims(token);
  if (!claims) return std::nullopt;
  const json::Value* sub = claims->find("sub");
  if (!sub || !sub->is_string()) return std::nullopt;
  std::string_view text = sub->as_string();
  // Keeps what stands before the first "|": "a|b" gives "a", a text without "|" stays whole, and
  // "|b" gives nothing.
  text = text.substr(0, text.find('|'));
  if (text.empty()) return std::nullopt;
  // Copied, because the view points into claims, which end with this call.
  return std::string(text);
}

}  // namespace zelto::sap
