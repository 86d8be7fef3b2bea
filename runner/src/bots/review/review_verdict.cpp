/*
 * Turns the free text of a model's reply into a ReviewVerdict, or into nothing when the verdict
 * cannot be read. parse_review_verdict cuts out the JSON object and checks it field by field: a
 * bad verdict rejects the whole reply, while a bad reason or rule only falls back to the default
 * reason or to no rule.
 */
#include "runner/src/bots/review/review_verdict.hpp"

#include "base/src/json/parse.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::review {
namespace {

constexpr std::string_view ideographic_full_stop = "\u3002";

std::string squashed(std::string_view text) {
  std::string out;
  for (const std::string_view word : text::split_unicode_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The prefix is measured in characters but compared in bytes: it is shorter than the text only
// when characters are left over, so 200 pass and 201 do not, however wide they are.
bool too_long(std::string_view text) { return text::utf8_prefix_length(text, max_rule_characters) < text.size(); }

}  // namespace

std::optional<ReviewVerdict> parse_review_verdict(std::string_view reply) {
  const std::size_t open = reply.find('{');
  const std::size_t close = reply.rfind('}');
  // Prose around the object is dropped, but two objects in one reply give a span that covers both,
  // which fails the strict parse.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto parsed = json::parse(reply.substr(open, close - open + 1));
  if (!parsed.ok()) return std::nullopt;
  const json::Value& answer = *parsed;

  const json::Value* verdict = answer.find("verdict");
  if (verdict == nullptr || !verdict->is_string()) return std::nullopt;
  const std::string word = text::ascii_lowered(text::trim_unicode(verdict->as_string()));
  if (word != "allow" && word != "ask") return std::nullopt;

  ReviewVerdict read;
  read.allow = word == "allow";
  read.reason = default_review_reason;
  if (const json::Value* reason = answer.find("reason"); reason != nullptr && reason->is_string()) {
    const std::string_view trimmed = text::trim_unicode(reason->as_string());
    if (!trimmed.empty()) read.reason = trimmed;
  }
  if (const json::Value* rule = answer.find("rule"); rule != nullptr && rule->is_string()) {
    // A rule that cleans to nothing leaves read.rule unset without touching the verdict.
    read.rule = clean_suggested_rule(rule->as_string());
  }
  return read;
}

std::optional<std::string> clean_suggested_rule(std::string_view rule) {
  const std::string squashed_rule = squashed(rule);
  std::string_view cleaned = squashed_rule;
  // A stop removed can bare a space before it ("deploy it ."), which goes
  // too, so the rule never ends in white space.
  while (true) {
    // "deploy it . ." loses a stop, then the space, then the next stop and its space, ending as
    // "deploy it".
    cleaned = text::trim_unicode(cleaned);
    if (cleaned.ends_with('.')) {
      cleaned.remove_suffix(1);
    } else if (cleaned.ends_with(ideographic_full_stop)) {
      cleaned.remove_suffix(ideographic_full_stop.size());
    } else {
      break;
    }
  }
  // The length is checked after cleaning, so stripped stops and spaces do not count; a longer rule
  // is dropped, not cut.
  if (cleaned.empty() || too_long(cleaned)) return std::nullopt;
  return std::string(cleaned);
}

}  // namespace zelto::review
