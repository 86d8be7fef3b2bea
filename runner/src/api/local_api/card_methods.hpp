// The card methods: chats.permission answers a permission card, bash.stdin
// and bash.stop act on a command card's run. The card is checked here, then
// the answer or action goes to the Runner of the card's bot, this one or
// another; a sign-in allowed here for a plugin on another Runner opens its
// page in this computer's browser.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/sign_in/sign_in_page_opener.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

inline constexpr std::string_view not_a_permission_request_text = "Not a permission request";
inline constexpr std::string_view missing_decision_text = "missing decision";

// The bash.stdin and bash.stop verbs on the Runner that hosts the card's
// bot, with the body {chat_id, message_id, text, enter}. bash.stop answers
// {"stopped":true}; bash.stdin types the text (a string, else "") and a
// carriage return unless `enter` is false, answering null.
Result<json::Value> command_card_request(app::App& app, std::string_view verb, const json::Value& body);

// chats.permission, bash.stdin and bash.stop; `runners` carries what goes
// to other Runners, `opener` opens the pages of their sign-ins here.
std::vector<MethodEntry> card_methods(
    std::shared_ptr<requests::RunnerRequests> runners = requests::relay_runner_requests(),
    std::shared_ptr<sign_in::SignInPageOpener> opener = sign_in::browser_page_opener());

}  // namespace zelto::local_api
