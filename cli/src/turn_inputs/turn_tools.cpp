/*
 * Assembles the tools a model is offered for one turn and the smaller set its scripts may call.
 * build_turn_tools asks a TurnToolSources for the runner tools, adds the coding tools around a
 * bash that carries the child-command environment, then picks the script tools out of that list by
 * name and hands them to codemode, which goes last. Because the picking runs over the finished
 * list, a tool the source left out is missing from scripts too. The built-in source returns null
 * for each request, so its turns have just the coding tools and codemode.
 */
#include "cli/src/turn_inputs/turn_tools.hpp"

#include <algorithm>
#include <system_error>

#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/tools/bash_session_tools.hpp"
#include "agent/src/tools/coding_tools.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/app/bots.hpp"
#include "cli/src/script_values.hpp"

namespace zelto::turn {
namespace {

class NoToolSources final : public TurnToolSources {
 public:
  std::shared_ptr<const agent::Tool> runner_tool(app::App&, std::string_view, const TurnToolContext&) override {
    return nullptr;
  }
  std::shared_ptr<tools::CommandRunHost> command_host(app::App&, std::string_view, std::string_view) override {
    return nullptr;
  }
  std::shared_ptr<const codemode::HostFunction> models_ask_global(app::App&, const TurnToolContext&) override {
    return nullptr;
  }
};

// The length is checked first so that the loop can index five characters. Case is folded by hand
// for A to Z, which keeps the locale out of it: the stem of "Zelto.exe" matches, "zelto-dev" fails
// on its length.
bool is_zelto_stem(const std::filesystem::path& executable) {
  const std::string stem = executable.stem().string();
  if (stem.size() != 5) return false;
  constexpr std::string_view name = "zelto";
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = stem[i] >= 'A' && stem[i] <= 'Z' ? static_cast<char>(stem[i] - 'A' + 'a') : stem[i];
    if (c != name[i]) return false;
  }
  return true;
}

bool is_script_tool(std::string_view name) {
  return std::find(std::begin(kScriptToolNames), std::end(kScriptToolNames), name) != std::end(kScriptToolNames);
}

}  // namespace

std::shared_ptr<TurnToolSources> built_in_tool_sources() { return std::make_shared<NoToolSources>(); }

tools::ExtraEnv build_child_command_env(const std::filesystem::path& home, std::uint16_t port,
                                        const std::optional<std::filesystem::path>& executable) {
  tools::ExtraEnv env;
  env.vars.emplace_back("ZELTO_HOME", home.native());
  env.vars.emplace_back("ZELTO_PORT", std::to_string(port));
  // A bare "zelto" has no folder to add, hence the parent check; "/opt/bin/zelto" puts "/opt/bin"
  // on PATH.
  if (executable && is_zelto_stem(*executable) && executable->has_parent_path()) {
    env.path_prepend.push_back(executable->parent_path().native());
  }
  return env;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  // The error_code overload turns a failed read into nullopt where the other one would throw.
  // build_child_command_env then leaves PATH alone.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

tools::BashTool new_script_bash_tool(const tools::ExtraEnv& env, const std::filesystem::path& working_folder) {
  return tools::with_extra_env(tools::new_bash_tool(working_folder.string()), env);
}

codemode::CodemodeConfig turn_codemode_config(bool routine_run, bool plugins_installed) {
  codemode::CodemodeConfig config;
  config.note = std::string(kScriptGuidance);
  config.max_run_time = routine_run ? std::chrono::seconds(600) : std::chrono::seconds(1800);
  config.declaration_budget = 3000;
  config.max_output_tokens = 10000;
  config.memory_limit = 268435456;
  config.parallel_calls = 8;
  config.plugin_servers = plugins_installed;
  return config;
}

TurnTools build_turn_tools(app::App& app, TurnToolSources& sources, const TurnToolContext& turn,
                           const std::optional<std::filesystem::path>& executable) {
  TurnTools out;
  for (std::string_view name : kRunnerToolNames) {
    if (auto tool = sources.runner_tool(app, name, turn)) out.tools.push_back(std::move(tool));
  }

  const tools::ExtraEnv env = build_child_command_env(app.home, app.port, executable);
  const std::string working = turn.working_folder.string();
  std::shared_ptr<tools::CommandRunHost> host = sources.command_host(app, turn.chat_id, turn.bot.id);
  // The same host goes to the input and output tools below, so they reach the sessions this bash
  // keeps.
  tools::BashTool bash = host ? tools::new_bash_tool_with_host(working, host) : tools::new_bash_tool(working);
  for (auto& tool : tools::coding_tools(working, tools::with_extra_env(std::move(bash), env))) {
    // Read before the move, which leaves the pointer null.
    const bool is_bash = tool->name() == "bash";
    out.tools.push_back(std::move(tool));
    if (is_bash && host) {
      out.tools.push_back(std::make_shared<const tools::BashInputTool>(host));
      out.tools.push_back(std::make_shared<const tools::BashOutputTool>(host));
    }
  }

  for (const auto& tool : out.tools) {
    if (is_script_tool(tool->name())) out.script_tools.push_back(tool);
  }
  // "bash" is not in kScriptToolNames, so the turn's own bash never passes the filter above.
  // Scripts get this one-shot bash instead, and it is not added to out.tools.
  out.script_tools.push_back(std::make_shared<const tools::BashTool>(new_script_bash_tool(env, turn.working_folder)));
  out.namespaces = std::make_shared<const codemode::FixedHost>(out.script_tools);

  std::vector<std::shared_ptr<const codemode::HostFunction>> globals;
  if (auto ask = sources.models_ask_global(app, turn)) globals.push_back(std::move(ask));
  const std::string bot_id = turn.bot.id;
  // The callback looks the bot up again by id on each call, so it notices a bot that is gone. It
  // holds app by reference, so app must outlive the store; the id is its own copy.
  auto store = runner_value_store(app.store, turn.chat_id, bot_id,
                                  [&app, bot_id] { return app::find_bot(app, bot_id).has_value(); });
  codemode::CodemodeTool codemode(out.namespaces, turn_codemode_config(turn.routine_run, turn.plugins_installed));
  out.tools.push_back(std::make_shared<const codemode::CodemodeTool>(
      std::move(codemode).with_value_store(std::move(store)).with_host_functions(std::move(globals))));
  return out;
}

}  // namespace zelto::turn
