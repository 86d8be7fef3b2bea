// Running a routine's check: the check text runs once as a codemode script
// of the routine's bot, with tools that only look, and what it returns or
// how it fails becomes the routine's check report.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/codemode/config.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/routines/check_answer.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::routines {

inline constexpr std::string_view check_bot_gone_text = "The routine's bot is gone.";
// What a check found, and why one failed, are cut to this many characters.
inline constexpr std::size_t max_check_report_chars = 4000;

// 300 s a check, the turn's declaration and output budgets, 256 MiB, eight
// calls at once; no note.
codemode::CodemodeConfig routine_check_config(bool plugin_servers);

// What a check's returned value found, cut to 4000 characters: nothing for
// none, null, false, a blank text, [] and {}; a text trimmed; anything else
// as JSON pretty-printed with a two-space indent.
std::string check_found_text(const std::optional<json::Value>& value);

// The routine's check once, in the bot's working folder with its coding
// tools behind the guard, the direct chat's stored values and models.ask
// when the bot's provider is connected; the calls' ids start
// "check-{routine id}". Cancelling `cancel` stops the script. A
// routine without a check finds nothing and has no text.
Task<CheckAnswer> run_routine_check(app::App& app, roster::Routine routine, CancellationToken cancel);

}  // namespace zelto::routines
