// The system prompt of one bot turn: who the bot is, where it talks and to
// whom, why this turn runs, its routines, plugins and memory, and the fixed
// working rules, in that order.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "runner/src/bots/turn/plugin_catalog.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// Never fails: a bot, Device or routine the roster lacks changes the
// section that names it. `memory_folder` is the bot's memory home
// (bot_memory_file); `routine` is set for a routine run; `plugins` are the
// installed plugins in the Runner's order. Reads the clock once.
std::string build_system_prompt(app::App& app, const chat::Chat& chat, const roster::Bot& bot, const roster::Job& job,
                                const std::filesystem::path& memory_folder,
                                const std::optional<roster::Routine>& routine,
                                std::span<const PluginCatalogEntry> plugins);

// The schedule in words, or the text as written when it does not parse.
std::string describe_routine_schedule(app::App& app, std::string_view schedule);

}  // namespace zelto::turn
