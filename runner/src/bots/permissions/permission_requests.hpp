// Permission requests: a card in the chat that asks the user whether a bot
// may do something, answered allow, always or deny from any of the user's
// Devices, waiting at most 600 seconds. Waiting requests live in the App's
// pending_permissions, keyed by the card's message id; the first of an
// answer, a new user message, the time-out and the turn's stop settles one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/jobs/pending_permissions.hpp"
#include "runner/src/state/jobs/permission_answers.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::app {
class App;
}

namespace zelto::permissions {

using jobs::PermissionOutcome;
// The answers and the chat's superseding settle requests from outside the
// waiting call, so other wings give them too (permission_answers.hpp).
using jobs::answer_permission_request;
using jobs::cancel_permission_requests;
using jobs::decision_words_text;
using jobs::permission_outcome_of_word;

inline constexpr std::chrono::seconds permission_answer_limit{600};
inline constexpr std::size_t summary_value_chars = 60;
inline constexpr std::size_t summary_member_count = 4;

// The first rule, in list order, pinned to "{plugin id}/{tool}".
std::optional<roster::AutoReviewRule> find_tool_permission_rule(const roster::AutoReview& settings,
                                                                std::string_view plugin_id, std::string_view tool);

// "{name} · {key}: {value}, …" over the first four members in key order,
// each value trimmed, its white space collapsed and cut to 60 characters
// (then "…"); the name alone for no members or no object.
std::string summarize_tool_call(std::string_view name, const json::Value& arguments);

// The rule an "always" answer on a plugin tool's card saves: "use {plugin
// name} {tool}", pinned to "{plugin id}/{tool}"; none for "install".
std::optional<roster::AutoReviewRule> mcp_tool_offered_rule(std::string_view plugin_id, std::string_view plugin_name,
                                                            std::string_view tool);

// The card word an outcome leaves: "allowed", "always", "denied" (or
// "dismissed" when the turn was stopped), "expired", "dismissed".
std::string_view settled_card_decision(PermissionOutcome outcome, bool turn_cancelled);

// Registers a request under the card's message id; none when the chat's
// turn already holds a new user message (`steering_waiting`), in which case
// nothing stays registered.
std::optional<OneshotReceiver<PermissionOutcome>> register_permission_request(
    app::App& app, const std::string& message_id, const std::string& chat_id,
    const std::function<bool()>& steering_waiting);

// Waits for the first of the answer (a closed channel denies), 600 seconds
// (expired) and the turn's stop (deny), then removes the request.
Task<PermissionOutcome> wait_for_permission(app::App& app, std::string message_id,
                                            OneshotReceiver<PermissionOutcome> answer, CancellationToken cancel);

// What ask_permission needs: the card's fields (its decision is set here),
// where it goes, the rule an "always" answer saves, and the turn's state.
struct PermissionAsk {
  chat::PermissionBody card;
  std::string chat_id;
  std::string bot_id;
  std::optional<roster::AutoReviewRule> offered_rule;
  CancellationToken cancel;
  // True when the chat's running turn already holds a user message that
  // arrived after the call began.
  std::function<bool()> steering_waiting;
};

// Posts the card, pushes it, waits, saves the offered rule on "always" and
// writes the settled decision back onto the card (unless it was removed).
Task<PermissionOutcome> ask_permission(std::shared_ptr<app::App> app, PermissionAsk ask);

}  // namespace zelto::permissions
