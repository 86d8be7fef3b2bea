/*
 * Connects the bot API's memory seams to the memory service, which needs only the bot's id, and
 * answers requests for other Runners locally without sending anything.
 */
#include "runner/src/bot_api/bot_memory_bindings.hpp"

#include "runner/src/local_api/command_card_methods.hpp"
#include "runner/src/memory/memory_service.hpp"

namespace zelto::bot_api {

Result<json::Value> AppBotMemoryFiles::serve_memory_read(app::App& app, const roster::Bot& bot) {
  return memory::serve_memory_read(app, bot.id);
}

Result<json::Value> AppBotMemoryFiles::serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                                         std::optional<std::string> expected_hash) {
  // The view points into expected_hash, which lives until this call returns. A missing hash stays
  // missing and is not turned into an empty one.
  std::optional<std::string_view> expected;
  if (expected_hash) expected = *expected_hash;
  return memory::serve_memory_edit(app, bot.id, text, expected);
}

// The verb, body and time limit are ignored because nothing is sent; only the Runner's id shapes
// the answer.
Task<Result<json::Value>> UnreachableRunners::request_runner_with_timeout(app::App& app, std::string runner_id,
                                                                          std::string, json::Value,
                                                                          std::chrono::seconds) {
  co_return local_api::unreachable_runner_answer(app, runner_id);
}

}  // namespace zelto::bot_api
