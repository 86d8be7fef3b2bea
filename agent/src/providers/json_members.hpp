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

// The largest token count taken from a provider: every count up to it is
// exact as a JSON number, and sums and costs of many of them stay finite.
inline constexpr std::uint64_t kMaxTokenCount = std::uint64_t{1} << 53;
inline constexpr std::string_view kTokenCountOutOfRangeText = "a provider reported a token count outside 0 to 2^53";

// A token count: the member when it is a JSON integer from 0 to
// kMaxTokenCount. Any other integer (negative or past the bound) is absent,
// with a WARN naming the member; a value of another kind is absent quietly.
std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key);

}  // namespace zelto::agent
