/*
 * Carries out a user's actions on cards: typing into a command's session, stopping it, or
 * answering a permission request. A handler first runs check_card, which also yields the bot whose
 * runner_id decides where the work goes. Command actions become a small body that
 * command_card_request handles here or another Runner receives under the same verb, so that
 * function finds the card again from the body alone. Permission answers take the plugin request
 * route, except a sign-in allowed for another Runner, which is run from this computer.
 */
#include "runner/src/api/local_api/card_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "runner/src/api/local_api/card_checks.hpp"
#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"

namespace zelto::local_api {
namespace {

using Runners = std::shared_ptr<requests::RunnerRequests>;
using Opener = std::shared_ptr<sign_in::SignInPageOpener>;

constexpr std::string_view no_command_waiting_text = "That row has no command waiting";
constexpr std::string_view no_command_running_text = "That card has no command running";
constexpr std::string_view not_started_text = "The command has not started";
constexpr std::string_view already_ended_text = "The command has already ended";

// A missing member becomes null, so the body has the same keys every time; typed_input checks
// types and treats null like a missing member.
json::Value member_or_null(const json::Value& params, std::string_view key) {
  const json::Value* member = api_params::find_param(params, key);
  return member == nullptr ? json::Value() : *member;
}

// The ids come from the checked message, while text and enter are copied as given and interpreted
// only when the input is built.
json::Value card_request_body(const CheckedCard& card, const json::Value& params) {
  json::Object body;
  body.set("chat_id", card.message.chat_id);
  body.set("message_id", card.message.id);
  body.set("text", member_or_null(params, "text"));
  body.set("enter", member_or_null(params, "enter"));
  return body;
}

// The live session the card's run names; none once its outcome is recorded.
Result<std::shared_ptr<tools::BashSession>> card_session(app::App& app, const json::Value& body) {
  // The ids are checked again because command_card_request accepts any body, not only one built by
  // card_request_body.
  const json::Value* chat_id = api_params::find_param(body, "chat_id");
  if (chat_id == nullptr || !chat_id->is_string()) return fail("missing chat_id");
  const json::Value* message_id = api_params::find_param(body, "message_id");
  if (message_id == nullptr || !message_id->is_string()) return fail("missing message_id");
  const auto card = roster::read_transcript_message(app, chat_id->as_string(), message_id->as_string());
  if (!card) return fail(std::string(unknown_message_text));
  const auto* author = std::get_if<chat::BotAuthor>(&card->author);
  const auto* tool = std::get_if<chat::ToolBody>(&card->body);
  if (author == nullptr || tool == nullptr || !tool->run) return fail(std::string(no_command_running_text));
  // A run without a session id is recorded on the card but has no session to act on yet.
  if (!tool->run->session_id) return fail(std::string(not_started_text));
  auto session = command_runs::find_command_session(app, card->chat_id, author->bot_id, *tool->run->session_id);
  // A command is over in two ways: its session is no longer found, or it is found with an outcome.
  // The null test must come first, since the second test dereferences the session.
  if (session == nullptr || tools::bash_session_outcome(*session)) return fail(std::string(already_ended_text));
  return session;
}

// Text "ls" with no enter gives "ls" and a carriage return; with enter false it gives "ls" alone.
// Missing or non-string text counts as empty, leaving just the carriage return.
std::string typed_input(const json::Value& body) {
  const json::Value* text = api_params::find_param(body, "text");
  std::string input = text != nullptr && text->is_string() ? text->as_string() : std::string();
  const json::Value* enter = api_params::find_param(body, "enter");
  // Only the boolean false holds back the carriage return; a value of another type, such as the
  // string "false", does not.
  const bool no_enter = enter != nullptr && enter->is_bool() && !enter->as_bool();
  if (!no_enter) input += '\r';
  return input;
}

MethodHandler card_method(std::string verb, Runners runners) {
  return [verb = std::move(verb), runners = std::move(runners)](MethodCall call) -> Task<MethodOutcome> {
    // Held by the coroutine, so the requests outlive the call.
    const Runners held = runners;
    const std::string held_verb = verb;
    // Capturing by reference works here because the coroutine, which owns the call, stays
    // suspended until the blocking work is done.
    auto card = co_await run_blocking([&] { return check_card(*call.app, call.params, no_command_waiting_text); });
    if (!card) co_return fail(std::move(card).error());
    json::Value body = card_request_body(*card, call.params);
    if (runs_here(*call.app, card->bot)) {
      co_return co_await run_blocking([&] { return command_card_request(*call.app, held_verb, body); });
    }
    co_return co_await held->request_runner_with_timeout(*call.app, card->bot.runner_id, verb, std::move(body),
                                                         requests::runner_request_limit);
  };
}

// False for a sign-in card that was already decided, so a second answer to it takes the ordinary
// route.
bool is_pending_sign_in_card(const chat::Body& body) {
  const auto* card = std::get_if<chat::PermissionBody>(&body);
  return card != nullptr && card->tool == chat::sign_in_tool && card->decision == chat::card_decision::pending;
}

Task<MethodOutcome> answer_permission_card(MethodCall call, Runners runners, Opener opener) {
  ZELTO_CO_TRY(std::string chat_id, api_params::require_string_param(call.params, "chat_id"));
  ZELTO_CO_TRY(std::string message_id, api_params::require_string_param(call.params, "message_id"));
  const std::optional<std::string> decision = api_params::optional_string_param(call.params, "decision");
  // Only presence is checked here. Further down, a decision other than "deny" counts as allowing
  // when the route is chosen, and the text is forwarded as given.
  if (!decision) co_return fail(std::string(missing_decision_text));
  ZELTO_CO_TRY(CheckedCard card, co_await run_blocking([&] {
    return check_card(*call.app, call.params, not_a_permission_request_text);
  }));
  json::Object body{{"chat_id", json::Value(std::move(chat_id))},
                    {"message_id", json::Value(std::move(message_id))},
                    {"decision", json::Value(*decision)}};
  // A sign-in on another Runner, allowed here: this computer's browser
  // carries it.
  if (is_pending_sign_in_card(card.message.body) && *decision != "deny" && !runs_here(*call.app, card.bot)) {
    const auto& permission = std::get<chat::PermissionBody>(card.message.body);
    // Wraps the same permission.answer request that the ordinary route would send, together with
    // the plugin's id and name from the card.
    sign_in::RemoteSignIn sign_in{card.bot.runner_id, "permission.answer", std::move(body),
                                           permission.plugin_id, permission.plugin_name};
    Task<MethodOutcome> signing_in =
        sign_in::run_plugin_sign_in(call.app, std::move(runners), std::move(opener), std::move(sign_in));
    co_return co_await std::move(signing_in);
  }
  // Also serves sign-ins that belong to this Runner, are denied or were already decided, as well
  // as permission cards for other tools.
  Task<MethodOutcome> routed = installed::route_plugin_request(call.app, *runners, card.bot.runner_id,
                                                             "permission.answer", json::Value(std::move(body)));
  co_return co_await std::move(routed);
}

}  // namespace

Result<json::Value> command_card_request(app::App& app, std::string_view verb, const json::Value& body) {
  const std::shared_ptr<tools::BashSession> session = ZELTO_TRY(card_session(app, body));
  // The card is resolved before the verb is checked, so a request with both a bad card and an
  // unknown verb gets the card's error.
  if (verb != "bash.stop" && verb != "bash.stdin") return fail("Unknown request " + std::string(verb));
  if (verb == "bash.stop") {
    tools::stop_bash_session(*session, "Stopped");
    json::Object answer;
    answer.set("stopped", true);
    return answer;
  }
  const std::string input = typed_input(body);
  // Input is empty only when the text is empty and enter is false; then nothing is sent and the
  // answer is still null.
  if (!input.empty()) ZELTO_TRY_STATUS(tools::send_session_input(*session, input));
  return json::Value();
}

// The chats.permission closure is not a coroutine: it copies `runners` and `opener` into the
// parameters of answer_permission_card, whose frame then owns them.
std::vector<MethodEntry> card_methods(Runners runners, Opener opener) {
  return {
      {"chats.permission",
       [runners, opener](MethodCall call) { return answer_permission_card(std::move(call), runners, opener); }},
      {"bash.stdin", card_method("bash.stdin", runners)},
      {"bash.stop", card_method("bash.stop", runners)},
  };
}

}  // namespace zelto::local_api
