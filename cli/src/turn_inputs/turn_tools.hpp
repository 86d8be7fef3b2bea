// The tools a bot may call in one turn, in the order the model is offered
// them: the runner tools, the memory tools and recall, the coding tools
// (bash with its command sessions), and codemode last, which runs scripts
// over a subset of them. Also the environment of the commands bots run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/config.hpp"
#include "agent/src/codemode/host.hpp"
#include "agent/src/tool.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/src/tools/extra_env.hpp"
#include "cli/src/records/bot.hpp"
#include "cli/src/records/job.hpp"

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
  bool plugins_installed = false;
};

// The runner tools before the coding tools, in offer order. The memory
// tools are `memory_update` and `memory_log`.
inline constexpr std::string_view kRunnerToolNames[] = {
    "list_teammates", "message_bot",   "create_bot",    "edit_bot",   "routines", "search_plugins",
    "install_plugin", "connect_plugin", "memory_update", "memory_log", "recall"};

// The tools a script may call besides its own bash, when the turn has them.
inline constexpr std::string_view kScriptToolNames[] = {"memory_update", "memory_log", "recall", "read", "write",
                                                        "edit",          "grep",       "find",   "ls"};

// Where the Runner's own tool bodies, the command sessions and the small
// model of scripts plug in.
class TurnToolSources {
 public:
  virtual ~TurnToolSources() = default;
  // The runner tool of that name for the turn; null while its body is not
  // built, so it is left out.
  virtual std::shared_ptr<const agent::Tool> runner_tool(app::App& app, std::string_view name,
                                                         const TurnToolContext& turn) = 0;
  // The command host that keeps bash's sessions for (chat, bot); null runs
  // every command one-shot.
  virtual std::shared_ptr<tools::CommandRunHost> command_host(app::App& app, std::string_view chat_id,
                                                              std::string_view bot_id) = 0;
  // The `models.ask` global of scripts; null without a small model.
  virtual std::shared_ptr<const codemode::HostFunction> models_ask_global(app::App& app, const TurnToolContext& turn) = 0;
};

// No runner tool bodies, no command sessions, no small model yet.
std::shared_ptr<TurnToolSources> built_in_tool_sources();

// ZELTO_HOME (the data folder's raw bytes), ZELTO_PORT (decimal) and, when
// the executable's file stem is "zelto" in any ASCII case, its folder first
// on PATH.
tools::ExtraEnv build_child_command_env(const std::filesystem::path& home, std::uint16_t port,
                                        const std::optional<std::filesystem::path>& executable);
// The running executable as the process reports it; none when unknown.
std::optional<std::filesystem::path> running_executable();

// The one-shot bash of scripts: one command per call, a nonzero exit a
// result, in the working folder with the child-command environment.
tools::BashTool new_script_bash_tool(const tools::ExtraEnv& env, const std::filesystem::path& working_folder);

inline constexpr std::string_view kScriptGuidance =
    "In a script, `bash` runs one command at a time, on pipes with nothing on stdin: a command that asks for input "
    "gets none, so pass answers as flags (--yes, -y) or through files. A command that exits with a nonzero code "
    "resolves too; check `exit_code`.";

// The codemode settings of a turn: 1800 s a script, 600 s in a routine run.
codemode::CodemodeConfig turn_codemode_config(bool routine_run, bool plugins_installed);

struct TurnTools {
  std::vector<std::shared_ptr<const agent::Tool>> tools;         // in offer order, codemode last
  std::vector<std::shared_ptr<const agent::Tool>> script_tools;  // codemode's tools, its bash last
  std::shared_ptr<const codemode::CodemodeHost> namespaces;      // what codemode describes
};

// The turn's tools; `executable` feeds the child-command environment.
TurnTools build_turn_tools(app::App& app, TurnToolSources& sources, const TurnToolContext& turn,
                           const std::optional<std::filesystem::path>& executable);

}  // namespace zelto::turn
