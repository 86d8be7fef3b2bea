// The memory file of a bot hosted here, as bots.memory, bots.memory.write
// and the memory requests of other Runners read and replace it: one
// interface, so that a test holds a read back while another request goes
// on. Bots of other Runners are asked through requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::bot_api {

class BotMemoryFiles {
 public:
  virtual ~BotMemoryFiles() = default;
  // The snapshot of the memory of a bot hosted here: an object with path,
  // index {text, hash, lines, bytes, truncated, max_lines, max_bytes},
  // topics and logs. Both calls block: callers run them off the reactor.
  virtual Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) = 0;
  // Replaces the whole MEMORY.md (secrets redacted) when `expected_hash`,
  // if given, is the hash of its current content; answers {hash}.
  virtual Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                                std::optional<std::string> expected_hash) = 0;
};

// This build's: the bot's real memory files (serve_memory_read,
// serve_memory_edit).
class AppBotMemoryFiles final : public BotMemoryFiles {
 public:
  Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) override;
  Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                        std::optional<std::string> expected_hash) override;
};

}  // namespace zelto::bot_api
