/*
 * Both methods look up the bot in the roster, decide whether this Device hosts it, and then either
 * do the file work on the blocking pool or send a request to the bot's Runner, with a time limit.
 * The read adds keys of its own to the result, while the write hands its result on untouched. The
 * registry handlers at the end share ownership of the services that the methods only borrow.
 */
#include "runner/src/api/bot_api/bot_memory_methods.hpp"

#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::bot_api {
namespace {

// Returns the bot by value, so the callers keep working with the same record across their waits,
// whatever happens to the roster meanwhile.
Result<roster::Bot> lookup_bot(app::App& app, const json::Value& params) {
  const std::string bot_id = ZELTO_TRY(api_params::require_string_param(params, "bot_id"));
  auto bot = roster::find_bot(app, bot_id);
  if (!bot) return fail(std::string(roster::unknown_bot_text));
  return std::move(*bot);
}

}  // namespace

// Without a machine record no bot counts as hosted here, not even one whose runner_id is empty,
// and its calls take the request path.
bool bot_runs_here(const app::App& app, const roster::Bot& bot) {
  const auto here = identity::this_device_id(app);
  return here && *here == bot.runner_id;
}

std::string runner_display_name(const app::App& app, std::string_view runner_id) {
  const auto device = app.find_device(runner_id);
  return device ? device->name : std::string(unnamed_runner_text);
}

Task<Result<json::Value>> bots_memory(app::App& app, json::Value params, BotMemoryFiles& memory,
                                      requests::RunnerRequests& runners) {
  ZELTO_CO_TRY(const roster::Bot bot, lookup_bot(app, params));
  // Place and name are settled before the wait, so the answer describes where the call was
  // actually served.
  const bool here = bot_runs_here(app, bot);
  const std::string runner = runner_display_name(app, bot.runner_id);
  Result<json::Value> snapshot = json::Value();
  if (here) {
    // File work, and a wait for the file's lock, off the reactor.
    snapshot = co_await run_blocking([&] { return memory.serve_memory_read(app, bot); });
  } else {
    json::Object members;
    members.set("bot_id", bot.id);
    json::Value body(std::move(members));
    std::string verb(memory_read_verb);
    snapshot = co_await runners.request_runner_with_timeout(app, bot.runner_id, std::move(verb), std::move(body),
                                                            memory_request_limit);
  }
  if (!snapshot.ok()) co_return fail(std::move(snapshot).error());
  // The other Runner always answers an object; anything else keeps only
  // the keys set here.
  json::Value answer = snapshot->is_object() ? std::move(*snapshot) : json::Value(json::Object());
  // `here` and `runner` are seen from this Device, so they are set on this side and not left to
  // the Runner that answered, for which the bot is local.
  answer.as_object().set("bot_id", bot.id);
  answer.as_object().set("here", here);
  answer.as_object().set("runner", runner);
  co_return answer;
}

Task<Result<json::Value>> bots_memory_write(app::App& app, json::Value params, BotMemoryFiles& memory,
                                            requests::RunnerRequests& runners) {
  ZELTO_CO_TRY(const roster::Bot bot, lookup_bot(app, params));
  // The pointer leads into `params`, which this coroutine holds by value, so it stays valid
  // through the waits below. An empty string passes as a text; a null or a number is refused.
  const json::Value* text = api_params::find_param(params, "text");
  if (text == nullptr || !text->is_string()) co_return fail("missing text");
  std::optional<std::string> expected_hash = api_params::optional_string_param(params, "expected_hash");
  if (bot_runs_here(app, bot)) {
    // The lambda borrows the bot, text and hash from this frame, which stays suspended until the
    // edit is done.
    co_return co_await run_blocking(
        [&] { return memory.serve_memory_edit(app, bot, text->as_string(), std::move(expected_hash)); });
  }
  json::Object members;
  members.set("bot_id", bot.id);
  members.set("text", text->as_string());
  // A missing hash is sent as an explicit null, so the request has the same three keys either way.
  members.set("expected_hash", expected_hash ? json::Value(*expected_hash) : json::Value());
  json::Value body(std::move(members));
  std::string verb(memory_write_verb);
  co_return co_await runners.request_runner_with_timeout(app, bot.runner_id, std::move(verb), std::move(body),
                                                         memory_request_limit);
}

std::vector<local_api::MethodEntry> bot_memory_methods(std::shared_ptr<BotMemoryFiles> memory,
                                                       std::shared_ptr<requests::RunnerRequests> runners) {
  using Serve = Task<Result<json::Value>> (*)(app::App&, json::Value, BotMemoryFiles&, requests::RunnerRequests&);
  // Each handler holds copies of what it captured until it has finished.
  const auto serving = [&memory, &runners](Serve serve) -> local_api::MethodHandler {
    // `serving` may use the parameters by reference because it runs only before this function
    // returns; the handler it builds needs copies. The locals inside copy once more into the
    // coroutine's frame, since a coroutine lambda reaches its captures through the lambda object,
    // which could be destroyed during a wait.
    return [serve, memory, runners](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      const std::shared_ptr<BotMemoryFiles> own_memory = memory;
      const std::shared_ptr<requests::RunnerRequests> own_runners = runners;
      co_return co_await serve(*call.app, std::move(call.params), *own_memory, *own_runners);
    };
  };
  return {
      {"bots.memory", serving(bots_memory)},
      {"bots.memory.write", serving(bots_memory_write)},
  };
}

}  // namespace zelto::bot_api
