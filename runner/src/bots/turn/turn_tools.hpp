// The tools a bot may call in one turn, in the order the model is offered
// them: the runner tools, the memory tools and recall, the coding tools
// (bash with its command sessions), and codemode last, which runs scripts
// over a subset of them, with its settings, globals and value store.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/config.hpp"
#include "agent/src/codemode/host.hpp"
#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "runner/src/bots/routines/routine_check_then_start.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// What one turn's tools are made for.
struct TurnToolContext {
  std::string chat_id;
  roster::Bot bot;
  roster::Job job;
  std::filesystem::path working_folder;
  std::filesystem::path memory_folder;
  bool routine_run = false;
  // Set, or found true from the App's installed plugins.
  bool plugins_installed = false;
};

// The tools of a turn beyond the coding tools and codemode: the Runner's own
// tools in catalogue order, the command host that keeps bash's sessions
// (null runs every command one-shot), and the `models.ask` global of scripts
// (null without a small model).
struct TurnToolParts {
  std::vector<std::shared_ptr<const agent::Tool>> runner_tools;
  std::shared_ptr<tools::CommandRunHost> command_host;
  std::shared_ptr<const codemode::HostFunction> models_ask;
};

// The `models.ask` global of the bot's scripts in the chat, over the bot's
// provider; null when that provider has no model for it.
std::shared_ptr<const codemode::HostFunction> script_models_ask(std::shared_ptr<app::App> app, std::string_view chat_id,
                                                                const roster::Bot& bot);

// The Runner's parts for the turn: every runner tool with its body
// (message_bot starts jobs through `dispatch_job`; the memory-writing tools
// need `memory`; routines tries a saved check with `routine_check`), bash
// sessions in the App's command-run registry for the turn's chat and bot
// with their watchers on `watchers`, and models.ask over the bot's provider.
TurnToolParts runner_tool_parts(std::shared_ptr<app::App> app, const TurnToolContext& turn,
                                boost::asio::any_io_executor watchers, std::function<void(roster::Job)> dispatch_job,
                                std::shared_ptr<runner_tools::MemoryOperations> memory,
                                routines::RoutineCheck routine_check);

inline constexpr std::string_view kScriptGuidance =
    "In a script, `bash` runs one command at a time, on pipes with nothing on stdin: a command that asks for input "
    "gets none, so pass answers as flags (--yes, -y) or through files. A command that exits with a nonzero code "
    "resolves too; check `exit_code`.";

// The codemode settings of a turn: 1800 s a script, 600 s in a routine run.
codemode::CodemodeConfig turn_codemode_config(bool routine_run, bool plugins_installed);

struct TurnTools {
  std::vector<std::shared_ptr<const agent::Tool>> tools;         // in offer order, codemode last
  std::vector<std::shared_ptr<const agent::Tool>> script_tools;  // codemode's tools, its bash last
  // What codemode describes and calls: the script tools and the installed
  // plugins' tools. The turn's hooks and tool cards ask the same host.
  std::shared_ptr<const mcp_tools::ScriptToolHost> namespaces;
  // The writes outside the bot's folders the permission hook allowed; the
  // file tools write outside only what it holds.
  std::shared_ptr<tools::OutsideWriteLeave> outside_writes;
};

// The turn's tools made of `parts`. Commands get the session environment of
// `executable` (the running program's file in the Runner).
// Scripts keep their values in the Runner's store for (chat, bot).
// Reads the plugins' saved tool catalogs: call it from the blocking pool.
TurnTools build_turn_tools(const std::shared_ptr<app::App>& app, TurnToolParts parts, const TurnToolContext& turn,
                           const std::filesystem::path& executable);

}  // namespace zelto::turn
