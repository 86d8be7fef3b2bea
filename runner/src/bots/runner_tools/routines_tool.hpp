// The body of the routines tool: a bot lists, creates, edits, pauses,
// resumes, runs and deletes its own routines, and a saved check is tried
// once so the bot learns what a due run would do with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::runner_tools {

// The member's string trimmed of white space; none when it is missing, not
// a string, or empty once trimmed.
std::optional<std::string> string_argument(const json::Value& arguments, std::string_view key);

// The bot's routine whose name equals the query in ASCII case, else whose
// id equals it exactly; the first in roster order wins.
Result<roster::Routine> find_bot_routine(app::App& app, std::string_view bot_id, std::string_view query);

// One call of the tool for context.caller. Waits only for the check test
// after a create or an edit (through context.routine_check).
Task<agent::ToolOutput> run_routines_tool(json::Value arguments, std::shared_ptr<const RunnerToolContext> context,
                                          CancellationToken cancel);

}  // namespace zelto::runner_tools
