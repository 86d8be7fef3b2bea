// Reading members of the JSON values that model APIs stream: a member of the
// wrong kind counts as absent, so odd data never fails a reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// The member `key` of `value` when it is a string; null otherwise (also when
// `value` is not an object).
inline const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

inline std::string string_or_empty(const json::Value& value, std::string_view key) {
  const std::string* text = string_member(value, key);
  return text ? *text : std::string();
}

// The member, or a null value when it is absent.
inline const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  static const json::Value null;
  const json::Value* member = value.find(key);
  return member ? *member : null;
}

// A token count: the member when it is a non-negative JSON integer.
inline std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (!member || member->kind() != json::Value::Kind::unsigned_integer) return std::nullopt;
  return member->unsigned_value();
}

}  // namespace zelto::agent
