// bots.memory and bots.memory.write: a bot's MEMORY.md, read and replaced
// on the Runner that hosts the bot. Served from the local file when that is
// this Device, else forwarded to the bot's Runner, which answers in place.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/bot_api/bot_memory_files.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"

namespace zelto::bot_api {

inline constexpr std::string_view memory_read_verb = "memory.read";
inline constexpr std::string_view memory_write_verb = "memory.write";
inline constexpr std::chrono::seconds memory_request_limit{20};
inline constexpr std::string_view unnamed_runner_text = "its Runner";

// This Device holds a machine record and its id is the bot's runner_id,
// byte for byte.
bool bot_runs_here(const app::App& app, const roster::Bot& bot);
// The roster Device's name, or "its Runner" when the roster has none.
std::string runner_display_name(const app::App& app, std::string_view runner_id);

// The snapshot with bot_id, here and runner set.
Task<Result<json::Value>> bots_memory(app::App& app, json::Value params, BotMemoryFiles& memory,
                                      requests::RunnerRequests& runners);
// The write's answer ({hash}), from here or the bot's Runner, unchanged.
Task<Result<json::Value>> bots_memory_write(app::App& app, json::Value params, BotMemoryFiles& memory,
                                            requests::RunnerRequests& runners);

// bots.memory and bots.memory.write over `memory` here and `runners`
// elsewhere.
std::vector<local_api::MethodEntry> bot_memory_methods(
    std::shared_ptr<BotMemoryFiles> memory = std::make_shared<AppBotMemoryFiles>(),
    std::shared_ptr<requests::RunnerRequests> runners = requests::relay_runner_requests());

}  // namespace zelto::bot_api
