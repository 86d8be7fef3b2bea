/*
 * Starts plugin sign-ins and answers permission cards, deciding for each call whether the browser
 * half runs on this computer. Both methods build the request body first. They then either route it
 * as a plain plugin request or wrap it in a RemoteSignIn for run_plugin_sign_in, together with the
 * page opener. For `plugins.connect` the choice depends on the Runner alone; for a card it also
 * depends on the card's kind, its state and the decision.
 */
#include "runner/src/api/plugin_api/sign_in_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "runner/src/api/local_api/card_checks.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::plugin_api {
namespace {

using local_api::MethodCall;
using local_api::MethodOutcome;
using Runners = std::shared_ptr<bot_api::RunnerRequests>;
using Opener = std::shared_ptr<sign_in::SignInPageOpener>;

// An unknown id of this Device counts as "not here", which sends `connect` down the remote path.
bool is_this_device(const app::App& app, std::string_view runner_id) {
  const std::optional<std::string> here = identity::this_device_id(app);
  return here && *here == runner_id;
}

// The plugin's name as its Runner publishes it, else its id.
std::string published_plugin_name(const app::App& app, const std::string& runner_id, const std::string& plugin_id) {
  if (const std::optional<roster::Device> device = roster::find_device(app, runner_id)) {
    for (const roster::PluginStatus& status : device->plugins) {
      if (status.id == plugin_id) return status.name;
    }
  }
  // Covers both an unknown Device and a plugin that the Device does not list.
  return plugin_id;
}

Task<MethodOutcome> connect(MethodCall call, Runners runners, Opener opener) {
  ZELTO_CO_TRY(std::string runner_id, api_params::require_string_param(call.params, "runner_id"));
  ZELTO_CO_TRY(std::string plugin_id, api_params::require_string_param(call.params, "plugin_id"));
  const std::optional<std::string> server = api_params::optional_string_param(call.params, "server");
  // Copies `plugin_id`, since the RemoteSignIn below takes the original. An absent `server`
  // becomes null.
  json::Object body{{"plugin_id", json::Value(plugin_id)}, {"server", server ? json::Value(*server) : json::Value()}};
  if (is_this_device(*call.app, runner_id)) {
    Task<MethodOutcome> here = installed::route_plugin_request(call.app, *runners, std::move(runner_id),
                                                             "plugins.connect", json::Value(std::move(body)));
    co_return co_await std::move(here);
  }
  // Has to come before the ids are moved into the RemoteSignIn.
  std::string name = published_plugin_name(*call.app, runner_id, plugin_id);
  sign_in::RemoteSignIn sign_in{std::move(runner_id), "plugins.connect", std::move(body),
                                         std::move(plugin_id), std::move(name)};
  Task<MethodOutcome> signing_in =
      sign_in::run_plugin_sign_in(call.app, std::move(runners), std::move(opener), std::move(sign_in));
  co_return co_await std::move(signing_in);
}

// True only for a permission card of the sign-in tool that is still undecided. Other message
// bodies give false, which lets `answer_card` take the permission body out with std::get
// afterwards.
bool is_pending_sign_in_card(const chat::Body& body) {
  const auto* card = std::get_if<chat::PermissionBody>(&body);
  return card != nullptr && card->tool == chat::sign_in_tool && card->decision == chat::card_decision::pending;
}

// Requires both ids and a decision before it looks at the card. The card then supplies the bot,
// and the bot's `runner_id` says where the answer goes, so the caller does not name a Runner.
Task<MethodOutcome> answer_card(MethodCall call, Runners runners, Opener opener) {
  ZELTO_CO_TRY(std::string chat_id, api_params::require_string_param(call.params, "chat_id"));
  ZELTO_CO_TRY(std::string message_id, api_params::require_string_param(call.params, "message_id"));
  const std::optional<std::string> decision = api_params::optional_string_param(call.params, "decision");
  if (!decision) co_return fail(std::string(missing_decision_text));
  ZELTO_CO_TRY(local_api::CheckedCard card,
               local_api::check_card(*call.app, call.params, not_a_permission_request_text));
  json::Object body{{"chat_id", json::Value(std::move(chat_id))},
                    {"message_id", json::Value(std::move(message_id))},
                    {"decision", json::Value(*decision)}};
  // A sign-in on another Runner, allowed here: this computer's browser
  // carries it.
  if (is_pending_sign_in_card(card.message.body) && *decision != "deny" && !local_api::runs_here(*call.app, card.bot)) {
    // Refers into `card`, which stays in the coroutine frame. The `body` moved below is the JSON
    // request, not the card's body.
    const auto& permission = std::get<chat::PermissionBody>(card.message.body);
    // The plugin's id and name come from the card itself, so no roster lookup is needed as in
    // `connect`.
    sign_in::RemoteSignIn sign_in{card.bot.runner_id, "permission.answer", std::move(body),
                                           permission.plugin_id, permission.plugin_name};
    Task<MethodOutcome> signing_in =
        sign_in::run_plugin_sign_in(call.app, std::move(runners), std::move(opener), std::move(sign_in));
    co_return co_await std::move(signing_in);
  }
  // The remaining cases need no browser here: a "deny", a card that is no pending sign-in, or a
  // bot that runs on this Runner. For example, "deny" on a remote sign-in card is simply routed to
  // the bot's Runner.
  Task<MethodOutcome> routed = installed::route_plugin_request(call.app, *runners, card.bot.runner_id,
                                                             "permission.answer", json::Value(std::move(body)));
  co_return co_await std::move(routed);
}

}  // namespace

// Each handler keeps shared ownership of both services for as long as it stays registered.
void register_sign_in_methods(local_api::MethodRegistry& methods, Runners runners, Opener opener) {
  methods.add("plugins.connect",
              [runners, opener](MethodCall call) { return connect(std::move(call), runners, opener); });
  methods.add("chats.permission",
              [runners, opener](MethodCall call) { return answer_card(std::move(call), runners, opener); });
}

}  // namespace zelto::plugin_api
