// The bindings of the bot memory methods' seams in this build: the memory
// files of bots here, and for bots of other Runners the answer a Device
// gives while it cannot send requests to them yet.
#pragma once

#include "runner/src/bot_api/bot_api_seams.hpp"

namespace zelto::bot_api {

// The bot's real memory files (serve_memory_read, serve_memory_edit).
class AppBotMemoryFiles final : public BotMemoryFiles {
 public:
  Result<json::Value> serve_memory_read(app::App& app, const roster::Bot& bot) override;
  Result<json::Value> serve_memory_edit(app::App& app, const roster::Bot& bot, std::string_view text,
                                        std::optional<std::string> expected_hash) override;
};

// Reaches no Runner: "That bot is assigned to a Runner this Device does not
// know yet." for one the roster lacks, else "{Runner} is offline.".
class UnreachableRunners final : public RunnerRequests {
 public:
  Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id, std::string verb,
                                                        json::Value body, std::chrono::seconds limit) override;
};

}  // namespace zelto::bot_api
