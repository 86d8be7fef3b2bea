/*
 * Passes reads and replacements of a hosted bot's memory to the memory module by bot id, on the
 * caller's thread.
 */
#include "runner/src/api/bot_api/bot_memory_files.hpp"

#include "runner/src/bots/memory/memory_service.hpp"

namespace zelto::bot_api {

Result<json::Value> AppBotMemoryFiles::serve_memory_read(app::App& app, const roster::Bot& bot) {
  return memory::serve_memory_read(app, bot.id);
}

Result<json::Value> AppBotMemoryFiles::serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                                         std::optional<std::string> expected_hash) {
  // The view borrows from `expected_hash`, which lives until this call returns. Without a hash it
  // stays nullopt, which differs from an empty string.
  std::optional<std::string_view> expected;
  if (expected_hash) expected = *expected_hash;
  return memory::serve_memory_edit(app, bot.id, text, expected);
}

}  // namespace zelto::bot_api
