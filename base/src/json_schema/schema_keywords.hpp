// The keywords the validator knows, read from a schema object in one pass
// over its members instead of one lookup per keyword.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::json_schema {

enum class Keyword : std::uint8_t {
  ref,
  id,         // "$id" (drafts 6 and 7)
  legacy_id,  // "id" (draft 4)
  schema,
  type,
  enumeration,
  constant,
  multiple_of,
  maximum,
  exclusive_maximum,
  minimum,
  exclusive_minimum,
  max_length,
  min_length,
  pattern,
  items,
  additional_items,
  max_items,
  min_items,
  unique_items,
  contains,
  required,
  properties,
  pattern_properties,
  additional_properties,
  dependencies,
  property_names,
  max_properties,
  min_properties,
  all_of,
  any_of,
  one_of,
  negation,
  if_schema,
  then_schema,
  else_schema,
  definitions,
};
inline constexpr std::size_t kKeywordCount = static_cast<std::size_t>(Keyword::definitions) + 1;

// The keyword a member name spells, if any.
std::optional<Keyword> keyword_of(std::string_view name);

// The name of a keyword as a schema writes it.
std::string_view keyword_name(Keyword keyword);

// The members of one schema object that name keywords.
class KeywordMembers {
 public:
  explicit KeywordMembers(const json::Value& schema);
  const json::Value* operator[](Keyword keyword) const { return slots_[static_cast<std::size_t>(keyword)]; }

 private:
  std::array<const json::Value*, kKeywordCount> slots_{};
};

}  // namespace zelto::json_schema
