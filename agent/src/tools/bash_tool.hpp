// The bash tool: runs one shell command for the model and returns its
// output, cut to its last 2000 lines or 50 KB with the rest kept in a file.
// Without a command-run host every command runs one-shot on pipes; with one,
// in a terminal as a bash session that outlives the call when it is still
// running once its output goes quiet.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/command_confinement.hpp"
#include "agent/src/tools/extra_env.hpp"

namespace zelto::tools {

class CommandRunHost;

inline constexpr std::string_view kBashDescription =
    "Execute a bash command in the current working directory. Returns stdout and stderr. Output is truncated to "
    "last 2000 lines or 50KB (whichever is hit first). If truncated, full output is saved to a temp file. "
    "Optionally provide a timeout in seconds.";
inline constexpr std::string_view kBashDescriptionWithHost =
    "Execute a bash command in the current working directory. Returns stdout and stderr. Output is truncated to "
    "last 2000 lines or 50KB (whichever is hit first). If truncated, full output is saved to a temp file. "
    "Optionally provide a timeout in seconds. Commands run in a terminal. One that is still running when its "
    "output goes quiet keeps running as a session: wait for it with bash_output, or answer its prompts with "
    "bash_input.";

inline constexpr std::chrono::seconds kDefaultQuietPeriod{20};

class BashTool final : public agent::Tool {
 public:
  std::string_view name() const override { return "bash"; }
  std::string_view description() const override;
  json::Value parameters() const override;
  std::optional<json::Value> output_schema() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

  const std::string& working_dir() const { return working_dir_; }
  const ExtraEnv& extra_env() const { return *extra_env_; }
  const std::shared_ptr<CommandRunHost>& command_run_host() const { return host_; }

 private:
  friend BashTool new_bash_tool(std::string working_dir);
  friend BashTool new_bash_tool_with_host(std::string, std::shared_ptr<CommandRunHost>, Clock::Duration);
  friend BashTool with_extra_env(BashTool tool, ExtraEnv extra);
  BashTool() = default;

  Task<agent::ToolOutput> run_one_shot(std::string command, std::optional<double> timeout, std::string shell,
                                       std::string program,
                                       std::optional<ConfinedStart> confined, process::Environment environment,
                                       CancellationToken cancel, agent::OnToolUpdate on_update) const;
  Task<agent::ToolOutput> run_in_session(std::string tool_call_id, std::string command, std::string shell,
                                         std::optional<double> timeout, std::string program, std::optional<ConfinedStart> confined,
                                         process::Environment environment, CancellationToken cancel,
                                         agent::OnToolUpdate on_update) const;

  std::string working_dir_;
  std::shared_ptr<const ExtraEnv> extra_env_ = std::make_shared<const ExtraEnv>();
  std::shared_ptr<CommandRunHost> host_;
  Clock::Duration quiet_ = kDefaultQuietPeriod;
};

// Searches for bash now (find_git_bash), so each new tool searches again.
BashTool new_bash_tool(std::string working_dir);
// The same, running commands as sessions registered with the host and
// waiting at most `quiet` of silence before a call returns.
BashTool new_bash_tool_with_host(std::string working_dir, std::shared_ptr<CommandRunHost> host,
                                 Clock::Duration quiet = kDefaultQuietPeriod);
// The same tool with its extra environment replaced.
BashTool with_extra_env(BashTool tool, ExtraEnv extra);

}  // namespace zelto::tools
