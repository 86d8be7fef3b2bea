/*
 * Asks the user with a permission card and waits for the outcome. ask_permission registers a
 * one-time channel under the card's id in the jobs room's pending_permissions, then stores the
 * card and pushes a notice, and wait_for_permission races the answer against the time limit and
 * the turn's stop. The outcome is written back to the stored card. The other functions find pinned
 * rules and build the card's summary and the rule it offers.
 */
#include "runner/src/bots/permissions/permission_requests.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/devices/push/notice_text.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"

namespace zelto::permissions {

using jobs::PendingPermission;

namespace {

constexpr std::string_view install_tool = "install";

// Wraps the receive in a Task so it can be raced. It keeps a reference, so the receiver must
// outlive it.
Task<std::optional<PermissionOutcome>> receive_answer(OneshotReceiver<PermissionOutcome>& answer) {
  co_return co_await answer.receive();
}

Task<void> sleep_on(Clock& clock, Clock::Duration limit) { co_await clock.sleep_until(clock.now() + limit); }

// Removing an id that is already gone does nothing, so this may run after any outcome.
void remove_request(app::App& app, const std::string& message_id) {
  std::optional<PendingPermission> removed;  // its sender dropped after the lock
  jobs::room(app).pending_permissions.with_lock([&](jobs::PendingPermissions& pending) {
    auto found = pending.find(message_id);
    if (found == pending.end()) return;
    removed = std::move(found->second);
    pending.erase(found);
  });
}

}  // namespace

// The match is exact and the first one wins: plugin "mail" and tool "send" look for "mail/send".
// Rules without a pinned tool are passed over.
std::optional<roster::AutoReviewRule> find_tool_permission_rule(const roster::AutoReview& settings,
                                                                std::string_view plugin_id, std::string_view tool) {
  const std::string pinned = std::string(plugin_id) + "/" + std::string(tool);
  for (const roster::AutoReviewRule& rule : settings.rules) {
    if (rule.tool && *rule.tool == pinned) return rule;
  }
  return std::nullopt;
}

// Strings appear without quotes, other values as compact JSON: "search" with {"limit":5} gives
// "search · limit: 5". Members beyond summary_member_count are left out.
std::string summarize_tool_call(std::string_view name, const json::Value& arguments) {
  if (!arguments.is_object() || arguments.as_object().empty()) return std::string(name);
  std::string joined;
  std::size_t taken = 0;
  for (const auto& [key, value] : arguments.as_object()) {
    if (taken == summary_member_count) break;
    const std::string text = value.is_string() ? value.as_string() : json::write_compact(value);
    if (taken++ > 0) joined += ", ";
    joined += key + ": " + push::cut_notice_body(text, summary_value_chars);
  }
  return std::string(name) + " · " + joined;
}

// For plugin "mail", named Mail, and tool "send", the text is "use Mail send" and the pin
// "mail/send", the form find_tool_permission_rule compares. The install tool gets no rule, so an
// "always" answer to it adds none.
std::optional<roster::AutoReviewRule> mcp_tool_offered_rule(std::string_view plugin_id, std::string_view plugin_name,
                                                            std::string_view tool) {
  if (tool == install_tool) return std::nullopt;
  return roster::AutoReviewRule{random_uuid(), "use " + std::string(plugin_name) + " " + std::string(tool),
                                std::string(roster::review_allow), std::string(plugin_id) + "/" + std::string(tool)};
}

std::string_view settled_card_decision(PermissionOutcome outcome, bool turn_cancelled) {
  switch (outcome) {
    case PermissionOutcome::allow: return chat::card_decision::allowed;
    case PermissionOutcome::always: return chat::card_decision::always;
    // wait_for_permission reports a stopped turn as deny too; the flag keeps the card from saying
    // the user denied it.
    case PermissionOutcome::deny: return turn_cancelled ? chat::card_decision::dismissed : chat::card_decision::denied;
    case PermissionOutcome::expired: return chat::card_decision::expired;
    case PermissionOutcome::superseded: return chat::card_decision::dismissed;
  }
  return chat::card_decision::denied;
}

std::optional<OneshotReceiver<PermissionOutcome>> register_permission_request(
    app::App& app, const std::string& message_id, const std::string& chat_id,
    const std::function<bool()>& steering_waiting) {
  auto [sender, receiver] = oneshot<PermissionOutcome>();
  jobs::room(app).pending_permissions.with_lock([&](jobs::PendingPermissions& pending) {
    pending.insert_or_assign(message_id, PendingPermission{chat_id, std::move(sender)});
  });
  // Must follow the insert: if checked first, a message arriving between the two steps would be
  // missed by the check and would find no pending request either.
  if (steering_waiting && steering_waiting()) {
    remove_request(app, message_id);
    return std::nullopt;
  }
  return std::move(receiver);
}

Task<PermissionOutcome> wait_for_permission(app::App& app, std::string message_id,
                                            OneshotReceiver<PermissionOutcome> answer, CancellationToken cancel) {
  const Clock::Duration limit = std::chrono::duration_cast<Clock::Duration>(permission_answer_limit);
  Task<std::optional<PermissionOutcome>> answered = receive_answer(answer);
  Task<void> expiring = sleep_on(app::clock(app), limit);
  Task<void> stopping = cancel.cancelled();
  auto first = co_await race(std::move(answered), std::move(expiring), std::move(stopping));
  // Runs whichever side won, so after an expiry or a stop no entry is left for a late answer to
  // find.
  remove_request(app, message_id);
  if (first.index() == 1) co_return PermissionOutcome::expired;
  if (first.index() == 2) co_return PermissionOutcome::deny;
  const std::optional<PermissionOutcome>& value = std::get<0>(first);
  // A channel that ends without an answer counts as deny, never as leave.
  co_return value ? *value : PermissionOutcome::deny;
}

Task<PermissionOutcome> ask_permission(std::shared_ptr<app::App> app, PermissionAsk ask) {
  chat::PermissionBody body = std::move(ask.card);
  body.decision = std::string(chat::card_decision::pending);
  // A rule pinned to a tool leaves this field empty, yet is still added below when the user
  // answers "always".
  body.rule = ask.offered_rule && !ask.offered_rule->tool ? std::optional<std::string>(ask.offered_rule->text)
                                                          : std::nullopt;
  chat::Message card = roster::new_message(ask.chat_id, chat::BotAuthor{ask.bot_id}, std::move(body), app::clock(*app));
  if (ask.cancel.is_cancelled()) co_return PermissionOutcome::deny;
  // Registered before the card is stored, so an answer given as soon as the card shows finds its
  // entry.
  auto answer = register_permission_request(*app, card.id, ask.chat_id, ask.steering_waiting);
  if (!answer) co_return PermissionOutcome::superseded;
  co_await run_blocking([&] { (void)roster::store_message(*app, card, true); });
  Task<void> pushing = mcp_tools::push_attention_notice(app, card);
  co_await std::move(pushing);

  Task<PermissionOutcome> waiting = wait_for_permission(*app, card.id, std::move(*answer), ask.cancel);
  const PermissionOutcome outcome = co_await std::move(waiting);
  const bool cancelled = ask.cancel.is_cancelled();
  co_await run_blocking([&] {
    if (outcome == PermissionOutcome::always && ask.offered_rule)
      (void)roster::add_auto_review_rule(*app, std::move(*ask.offered_rule));
    // Reads the card back instead of storing the copy made before the wait, so other changes to
    // the message are kept; if it is gone, nothing is written.
    if (std::optional<chat::Message> stored = roster::read_transcript_message(*app, ask.chat_id, card.id)) {
      if (auto* settled = std::get_if<chat::PermissionBody>(&stored->body)) {
        settled->decision = std::string(settled_card_decision(outcome, cancelled));
        (void)roster::store_message(*app, *stored, true);
      }
    }
  });
  co_return outcome;
}

}  // namespace zelto::permissions
