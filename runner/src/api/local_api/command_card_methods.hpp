// The command-card methods, bash.stdin and bash.stop: the card is checked
// here, then the action runs on the bot's Runner, this one or another.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

class MethodRegistry;

// One request for the Runner that hosts a bot on another Device.
struct RunnerRequest {
  std::string verb;
  json::Value body;
  std::chrono::seconds limit{20};
};
// Sends the request to the bot's Runner and gives its answer or failure text.
using RunnerForwarder =
    std::function<Task<Result<json::Value>>(std::shared_ptr<app::App> app, roster::Bot bot, RunnerRequest request)>;

// The bash.stdin and bash.stop verbs on the Runner that hosts the card's
// bot, with the body {chat_id, message_id, text, enter}. bash.stop answers
// {"stopped":true}; bash.stdin types the text (a string, else "") and a
// carriage return unless `enter` is false, answering null.
Result<json::Value> command_card_request(app::App& app, std::string_view verb, const json::Value& body);

// Registers bash.stdin and bash.stop; cards of bots elsewhere go to
// `forward`.
void add_command_card_methods(MethodRegistry& methods, RunnerForwarder forward);

}  // namespace zelto::local_api
