// The binding of the bot memory methods' memory seam: the memory files of
// the bots hosted here. Bots of other Runners are asked through requests
// (requests/device_requests.hpp).
#pragma once

#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::bot_api {

// The bot's real memory files (serve_memory_read, serve_memory_edit).
class AppBotMemoryFiles final : public BotMemoryFiles {
 public:
  Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) override;
  Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                        std::optional<std::string> expected_hash) override;
};

}  // namespace zelto::bot_api
