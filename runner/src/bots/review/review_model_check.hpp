// The auto-review of one bot action: before a shell command, typed input or
// a service tool runs, the review model of the bot's provider is asked once
// whether it may run on its own. Every failure asks the user; nothing here
// runs the action or changes the rules. No lock is held while the model
// answers, so checks of different calls run side by side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/request/request_options.hpp"
#include "runner/src/bots/review/review_context.hpp"
#include "runner/src/bots/review/review_request.hpp"
#include "runner/src/bots/review/review_verdict.hpp"

namespace zelto::app {
class App;
}

namespace zelto::review {

inline constexpr std::string_view review_log_target = "zelto::plugins::review";
inline constexpr std::string_view unreadable_check_text = "Auto-review could not read its own check.";
inline constexpr std::size_t max_reply_log_characters = 500;

// "Auto-review could not check this action ({error})."
std::string could_not_check_text(std::string_view error);

namespace review_outcome {
// Auto-review is off.
struct NotReviewed {
  friend bool operator==(const NotReviewed&, const NotReviewed&) = default;
};
struct Allow {
  friend bool operator==(const Allow&, const Allow&) = default;
};
// The user decides; `rule` is what "Always allow" would save.
struct Ask {
  std::string reason;
  std::optional<std::string> rule;
  friend bool operator==(const Ask&, const Ask&) = default;
};
}  // namespace review_outcome

using ReviewOutcome = std::variant<review_outcome::NotReviewed, review_outcome::Allow, review_outcome::Ask>;

struct AutoReviewInput {
  // The acting bot.
  std::string bot_name;
  std::string provider;
  std::string chat_id;
  ReviewTurn turn;
  // The turn's token: cancelling it ends the model request, and the check
  // asks.
  CancellationToken cancel;
  // The connected service offering the tool; for commands the Runner's
  // Device name ("this Runner" when it is not found).
  std::string service;
  std::string tool;
  std::string description;
  json::Value arguments;
  // The code of the script making the call, when a script makes it.
  std::optional<std::string> script;
  // Yes for `bash`; no for `bash_input` and service tools.
  bool offer_rule = false;
};

Task<ReviewOutcome> run_auto_review(app::App& app, AutoReviewInput input);

// Request hooks that write "temperature": 0, an integer, into an object
// body, replacing what the provider put there; the check hangs them on its
// request when the review model runs without thinking ("off").
std::shared_ptr<agent::RequestHooks> zero_temperature_hooks();

// The final outcome of a read verdict: a suggested rule equal to any of the
// user's rule texts (ASCII case ignored, rules with a tool included) is
// dropped; allow drops reason and rule.
ReviewOutcome outcome_of_verdict(ReviewVerdict verdict, std::span<const roster::AutoReviewRule> rules);

}  // namespace zelto::review
