/*
 * Reads JSON claims out of a token's middle segment and picks string members from them. Every step
 * that fails yields nullopt instead of an error, so results can be passed from one function to the
 * next without a check between.
 */
#include "agent/src/providers/signin/token_claims.hpp"

#include <string>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"

namespace zelto::agent {

std::optional<json::Value> read_token_claims(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view segment = token.substr(first + 1);
  // For "a.b.c" the text after the first dot is "b.c" and is cut to "b"; for "a.b" no further dot
  // is found, so the whole rest, "b", is kept.
  segment = segment.substr(0, segment.find('.'));
  auto bytes = decode_base64(segment, Base64::url_safe_unpadded);
  if (!bytes) return std::nullopt;
  auto claims = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims.ok()) return std::nullopt;
  return std::move(*claims);
}

std::optional<json::Value> sign_in_claims(const std::optional<std::string>& id_token, std::string_view access_token) {
  if (id_token) {
    // The two tokens are not merged: an id token that decodes wins even if it lacks a claim the
    // access token has.
    if (auto claims = read_token_claims(*id_token)) return claims;
  }
  return read_token_claims(access_token);
}

std::optional<std::string> string_claim(const std::optional<json::Value>& claims, std::string_view name) {
  if (!claims) return std::nullopt;
  const json::Value* value = claims->find(name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace zelto::agent
