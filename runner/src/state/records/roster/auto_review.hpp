// The user's auto-review settings: a switch and a list of rules in plain
// words, each saying that actions of some kind run without asking ("allow")
// or ask the user first ("ask"), optionally pinned to one tool. Kept in the
// store's metadata row, carried in the synced roster and shown to local
// clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::roster {

// The two behaviours this Runner gives rules. `behavior` itself is any text:
// a rule written by another Device keeps its word, and the users of rules
// compare it with these exactly, case included.
inline constexpr std::string_view review_allow = "allow";
inline constexpr std::string_view review_ask = "ask";

struct AutoReviewRule {
  // Any text; nothing makes ids unique.
  std::string id;
  // The kind of action, in the user's words.
  std::string text;
  std::string behavior;
  // "{plugin id}/{tool name}" for a rule pinned to one tool; absent for a
  // free rule. An empty text is pinned yet matches no call.
  std::optional<std::string> tool;

  friend bool operator==(const AutoReviewRule&, const AutoReviewRule&) = default;
};

struct AutoReview {
  // Off: every action that would go to review asks the user instead. A
  // roster without settings starts with review on and no rules.
  bool is_enabled = true;
  // In order: the first matching pinned rule decides.
  std::vector<AutoReviewRule> rules;

  friend bool operator==(const AutoReview&, const AutoReview&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::AutoReviewRule> = record("AutoReviewRule",
    field("id", &roster::AutoReviewRule::id),
    field("text", &roster::AutoReviewRule::text),
    field("behavior", &roster::AutoReviewRule::behavior),
    field("tool", &roster::AutoReviewRule::tool, omit_when_absent));
// `is_enabled` is required here; only the containers that may lack the
// settings altogether (the roster blob, the store's metadata row) default it.
template <>
inline constexpr auto fields<roster::AutoReview> = record("AutoReview",
    field("is_enabled", &roster::AutoReview::is_enabled),
    field("rules", &roster::AutoReview::rules, defaulted));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text: `is_enabled`, then `rules` (`[]` when there are none); each
// rule `id`, `text`, `behavior`, and `tool` only when present.
void write_auto_review_json(std::string& out, const AutoReview& settings);
std::string auto_review_json(const AutoReview& settings);
// A value tree (the status snapshot, the reply of `auto_review.set`).
json::Value write_auto_review_value(const AutoReview& settings);

// An object, or an array of `is_enabled` and optionally `rules`; a rule is
// an object or an array of three or four members. Values are taken as they
// stand: no trimming, any `behavior`.
Result<AutoReview> read_auto_review_json(std::string_view text);

}  // namespace zelto::roster
