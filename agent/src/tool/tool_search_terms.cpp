/*
 * Walks a parameter schema depth first, gathering descriptions and property names as whole
 * strings, and separately tells stop words from words worth indexing. The walk neither splits nor
 * filters what it finds, so is_search_word is left for the caller to apply.
 */
#include "agent/src/tool/tool_search_terms.hpp"

#include <algorithm>
#include <array>

#include "base/src/json_schema/schema_ids.hpp"

namespace zelto::agent {
namespace {

constexpr std::array<std::string_view, 21> kStopWords = {
    "a",  "an", "as", "at",  "be",  "by",  "in",  "is",   "it",   "of",   "on",
    "or", "to", "and", "are", "for", "the", "from", "that", "this", "with",
};

void collect(const json::Value& schema, std::vector<std::string>& out, std::uint32_t depth) {
  // The depth limit bounds the recursion, with the root at depth 0. Boolean schemas such as true
  // end here too.
  if (!schema.is_object() || depth > json_schema::kMaxSchemaDepth) return;
  const json::Value* description = schema.find("description");
  if (description != nullptr && description->is_string()) out.push_back(description->as_string());
  const json::Value* properties = schema.find("properties");
  if (properties != nullptr && properties->is_object()) {
    for (const auto& [name, property] : properties->as_object()) {
      out.push_back(name);
      collect(property, out, depth + 1);
    }
  }
  // An array under items gets passed on as well, but adds nothing, since collect returns at once
  // for a non-object.
  if (const json::Value* items = schema.find("items")) collect(*items, out, depth + 1);
  for (std::string_view keyword : {"anyOf", "oneOf", "allOf"}) {
    const json::Value* branches = schema.find(keyword);
    if (branches == nullptr || !branches->is_array()) continue;
    for (const json::Value& branch : branches->as_array()) collect(branch, out, depth + 1);
  }
}

}  // namespace

void collect_schema_terms(const json::Value& schema, std::vector<std::string>& out) { collect(schema, out, 0); }

bool is_search_word(std::string_view word) {
  if (word.empty()) return false;
  // No stop word is longer than four bytes, so longer words skip the list. Adding a five-letter
  // stop word means raising this bound.
  if (word.size() > 4) return true;
  return std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end();
}

}  // namespace zelto::agent
