/*
 * Maps between keyword names and the Keyword enum through one constant table, and sorts the
 * members of a schema object into slots by keyword. The table is searched by text in one direction
 * and indexed by enum value in the other, so its order must follow the enum; a compile-time check
 * holds it to that. Slots are then read by the same index, without further text comparison.
 */
#include "base/src/json_schema/schema_keywords.hpp"

namespace zelto::json_schema {
namespace {

// Pairs the exact, case-sensitive spelling with its enum value.
struct Name {
  std::string_view text;
  Keyword keyword;
};

// In Keyword order, so keyword_name can index it.
constexpr std::array<Name, kKeywordCount> kNames = {{
    {"$ref", Keyword::ref},
    {"$id", Keyword::id},
    {"id", Keyword::legacy_id},
    {"$schema", Keyword::schema},
    {"type", Keyword::type},
    {"enum", Keyword::enumeration},
    {"const", Keyword::constant},
    {"multipleOf", Keyword::multiple_of},
    {"maximum", Keyword::maximum},
    {"exclusiveMaximum", Keyword::exclusive_maximum},
    {"minimum", Keyword::minimum},
    {"exclusiveMinimum", Keyword::exclusive_minimum},
    {"maxLength", Keyword::max_length},
    {"minLength", Keyword::min_length},
    {"pattern", Keyword::pattern},
    {"items", Keyword::items},
    {"additionalItems", Keyword::additional_items},
    {"maxItems", Keyword::max_items},
    {"minItems", Keyword::min_items},
    {"uniqueItems", Keyword::unique_items},
    {"contains", Keyword::contains},
    {"required", Keyword::required},
    {"properties", Keyword::properties},
    {"patternProperties", Keyword::pattern_properties},
    {"additionalProperties", Keyword::additional_properties},
    {"dependencies", Keyword::dependencies},
    {"propertyNames", Keyword::property_names},
    {"maxProperties", Keyword::max_properties},
    {"minProperties", Keyword::min_properties},
    {"allOf", Keyword::all_of},
    {"anyOf", Keyword::any_of},
    {"oneOf", Keyword::one_of},
    {"not", Keyword::negation},
    {"if", Keyword::if_schema},
    {"then", Keyword::then_schema},
    {"else", Keyword::else_schema},
    {"definitions", Keyword::definitions},
}};

// Also catches a missing row: the array has a fixed size, so a forgotten last row would be
// zero-filled and carry Keyword::ref, value 0, at index 36.
constexpr bool in_order() {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (static_cast<std::size_t>(kNames[i].keyword) != i) return false;
  }
  return true;
}
static_assert(in_order());

}  // namespace

std::optional<Keyword> keyword_of(std::string_view name) {
  // Names are short and few; comparing the length first rejects almost
  // every non-keyword (descriptions, titles, property names) at once.
  for (const Name& known : kNames) {
    if (known.text.size() == name.size() && known.text == name) return known.keyword;
  }
  return std::nullopt;
}

std::string_view keyword_name(Keyword keyword) { return kNames[static_cast<std::size_t>(keyword)].text; }

// Leaves every slot null when the schema is no object, such as a boolean schema. The slots point
// into `schema`, which must outlive them.
KeywordMembers::KeywordMembers(const json::Value& schema) {
  if (!schema.is_object()) return;
  for (const auto& [name, member] : schema.as_object()) {
    // The draft plays no part here: `$id` and `id` each fill their own slot, and the caller picks
    // what applies.
    if (auto keyword = keyword_of(name)) slots_[static_cast<std::size_t>(*keyword)] = &member;
  }
}

}  // namespace zelto::json_schema
