/*
 * Turns untyped JSON elements into review rules, dropping an element when it has no usable text
 * and filling its other members from fallbacks. The list function runs the single-rule reader on
 * each element and keeps the rules that come back, so the result can be shorter than the input.
 */
#include "runner/src/state/records/roster/lenient_review_rules.hpp"

#include <string>
#include <string_view>

#include "base/src/base/uuid.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::roster {
namespace {

// A missing member and one of another type both give null, so callers treat them alike.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

std::optional<AutoReviewRule> read_lenient_review_rule(const json::Value& value) {
  const std::string* text = string_member(value, "text");
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;

  AutoReviewRule rule;
  rule.text = std::string(trimmed);
  const std::string* behavior = string_member(value, "behavior");
  rule.behavior = std::string(behavior && *behavior == review_ask ? review_ask : review_allow);
  const std::string* id = string_member(value, "id");
  // Reading the same element twice without an id gives two rules that differ in `id`.
  rule.id = id && !id->empty() ? *id : random_uuid();
  if (const std::string* tool = string_member(value, "tool")) rule.tool = *tool;
  return rule;
}

std::vector<AutoReviewRule> collect_review_rules(std::span<const json::Value> elements) {
  std::vector<AutoReviewRule> rules;
  rules.reserve(elements.size());
  for (const json::Value& element : elements) {
    if (auto rule = read_lenient_review_rule(element)) rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace zelto::roster
