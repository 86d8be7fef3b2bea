// The user text of one auto-review: the turn's context, the user's rules
// without a tool, the script that makes the call, the action and the
// language to answer in. Every part is bounded.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/bots/review/review_arguments.hpp"
#include "runner/src/bots/review/review_context.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"

namespace zelto::review {

inline constexpr std::size_t max_script_characters = 4000;

// What the bot wants to do.
struct ReviewAction {
  std::string bot_name;
  std::string service;
  std::string tool;
  std::string description;
  json::Value arguments;
  std::optional<std::string> script;
  bool offer_rule = false;
};

// The rule texts shown to the model: rules without a tool whose behaviour
// is exactly "allow" or "ask", each list in stored order.
struct ShownRules {
  std::vector<std::string> allow;
  std::vector<std::string> ask;
};
ShownRules shown_rules(std::span<const roster::AutoReviewRule> rules);

std::string build_review_user_text(const std::optional<ReviewContext>& context, const ShownRules& rules,
                                   const ReviewAction& action);

}  // namespace zelto::review
