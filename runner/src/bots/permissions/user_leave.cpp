/*
 * Obtains leave for one action, from Auto-review first and from a permission card if that does not
 * allow it. The review's reason and rule carry over into the card, and the reason also into the
 * unattended refusal. The call is read again after the review's wait and after the card's, so it
 * must outlive the task.
 */
#include "runner/src/bots/permissions/user_leave.hpp"

#include <utility>
#include <variant>

#include "base/src/base/uuid.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"

namespace zelto::permissions {
namespace {

// Allow and always give an empty text; ask_user_leave returns before it gets here with either.
std::string refusal(PermissionOutcome outcome, const std::string& tool, const LeaveAsk& ask) {
  switch (outcome) {
    case PermissionOutcome::deny:
      return "The user did not allow " + ask.action + ". Do not retry it; ask what they want instead.";
    case PermissionOutcome::expired:
      return "Nobody answered the permission request for " + ask.action + " in time. Say what you needed and stop.";
    case PermissionOutcome::superseded:
      return "The user sent a new message instead of answering, so " + tool + " did not run. " +
             ask.after_superseded;
    case PermissionOutcome::allow:
    case PermissionOutcome::always: break;
  }
  return {};
}

}  // namespace

Task<std::optional<ToolCallVerdict>> ask_user_leave(const ToolCallCheck& call, LeaveAsk ask) {
  app::App& app = *call.app;
  const std::string runner_name = gate_runner_name(app, call.bot);
  // Takes copies of the description and arguments, since the arguments are needed again for the
  // card.
  review::AutoReviewInput input = review_input(call, runner_name, call.tool_name, ask.description, ask.arguments, true);
  Task<review::ReviewOutcome> review = review_action(call, std::move(input));
  const review::ReviewOutcome outcome = co_await std::move(review);
  // Only Allow ends the matter here. Ask brings a reason and perhaps a rule; another outcome, such
  // as NotReviewed, leaves both empty and still leads to the user.
  if (std::holds_alternative<review::review_outcome::Allow>(outcome)) co_return std::nullopt;
  std::optional<std::string> reason;
  std::optional<std::string> rule;
  if (const auto* asked = std::get_if<review::review_outcome::Ask>(&outcome)) {
    reason = asked->reason;
    rule = asked->rule;
  }

  // Placed after the review, so an unattended run can still go ahead on an Allow, and before the
  // card, which nobody would answer.
  if (call.unattended) {
    co_return ToolCallVerdict::refuse(ask.subject + " needs the user's permission (" +
                                      reason.value_or(std::string(auto_review_off_change_reason)) +
                                      "), and nobody is here to give it. Report what you would " + ask.report +
                                      "; the user can add an Auto-review rule allowing it.");
  }
  PermissionAsk request;
  request.card.plugin_id = std::string(chat::computer_plugin_id);
  request.card.plugin_name = runner_name;
  request.card.tool = call.tool_name;
  request.card.summary = ask.summary;
  request.card.arguments = std::move(ask.arguments);
  request.card.reason = reason;
  request.card.rule = rule;
  // Without a suggested rule nothing is offered for saving, yet an "always" answer still lets this
  // one action go ahead.
  if (rule) request.offered_rule = roster::AutoReviewRule{random_uuid(), *rule, std::string(roster::review_allow), std::nullopt};
  request.chat_id = call.chat_id;
  request.bot_id = call.bot.id;
  request.cancel = call.cancel;
  request.steering_waiting = call.steering_waiting;
  Task<PermissionOutcome> asking = ask_permission(call.app, std::move(request));
  const PermissionOutcome answer = co_await std::move(asking);
  if (answer == PermissionOutcome::allow || answer == PermissionOutcome::always) co_return std::nullopt;
  // The arguments have been moved out of the ask by now; the refusal text uses only its action and
  // after_superseded.
  co_return ToolCallVerdict::refuse(refusal(answer, call.tool_name, ask), answer == PermissionOutcome::superseded);
}

}  // namespace zelto::permissions
