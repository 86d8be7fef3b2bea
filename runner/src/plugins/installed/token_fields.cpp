/*
 * Removes optional members without content from a copy of a token object, leaving the caller's
 * value as it was.
 */
#include "runner/src/plugins/installed/token_fields.hpp"

#include <array>
#include <string_view>

#include "base/src/text/white_space.hpp"

namespace zelto::installed {
namespace {

constexpr std::array<std::string_view, 5> optional_token_fields = {
    "scope", "id_token", "expires_in", "refresh_token", "refresh_token_expires_in"};

// Only null and blank text count as nothing; a number such as 0 is content, so an `expires_in` of
// 0 stays.
bool carries_nothing(const json::Value& value) {
  return value.is_null() || (value.is_string() && text::trim_unicode(value.as_string()).empty());
}

}  // namespace

json::Value drop_empty_token_fields(const json::Value& token) {
  json::Value cleaned = token;
  if (!cleaned.is_object()) return cleaned;
  json::Object& members = cleaned.as_object();
  for (std::string_view name : optional_token_fields) {
    const json::Value* value = members.find(name);
    // `value` points into `members`, so it must not be used after this erase.
    if (value && carries_nothing(*value)) members.erase(name);
  }
  return cleaned;
}

}  // namespace zelto::installed
