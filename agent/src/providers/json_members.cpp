/*
 * Reads a token count from provider JSON, telling an absent or non-integer member from an integer
 * out of range.
 */
#include "agent/src/providers/json_members.hpp"

#include "base/src/base/log.hpp"

namespace zelto::agent {

std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (!member) return std::nullopt;
  const bool is_integer =
      member->kind() == json::Value::Kind::unsigned_integer || member->kind() == json::Value::Kind::signed_integer;
  if (!is_integer) return std::nullopt;
  // The kind is tested before the value is read as unsigned; -1 and 2^53 + 1 both reach the
  // warning.
  if (member->kind() == json::Value::Kind::unsigned_integer && member->unsigned_value() <= kMaxTokenCount)
    return member->unsigned_value();
  log::warn("zelto::providers", kTokenCountOutOfRangeText, {{"member", key}});
  return std::nullopt;
}

}  // namespace zelto::agent
