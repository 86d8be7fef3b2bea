#include "runner/src/bots/turn/turn_tools.hpp"

#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/tools/bash_session_tools.hpp"
#include "agent/src/tools/coding_tools.hpp"
#include "runner/src/bots/permissions/chat_plugin_cards.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"
#include "runner/src/bots/turn/models_ask_global.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/jobs/chat_bot_scope.hpp"
#include "runner/src/state/command_runs/command_session_env.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "runner/src/state/jobs/script_models.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/secrets/runner_secret_files.hpp"

namespace zelto::turn {
namespace {

class NoToolSources final : public TurnToolSources {
 public:
  std::shared_ptr<const agent::Tool> runner_tool(app::App&, runner_tools::RunnerToolKind,
                                                 const TurnToolContext&) override {
    return nullptr;
  }
  std::shared_ptr<tools::CommandRunHost> command_host(app::App&, std::string_view, std::string_view) override {
    return nullptr;
  }
  std::shared_ptr<const codemode::HostFunction> models_ask_global(app::App&, const TurnToolContext&) override {
    return nullptr;
  }
};

class RunnerToolSources final : public TurnToolSources {
 public:
  RunnerToolSources(std::shared_ptr<app::App> app, boost::asio::any_io_executor watchers,
                    std::function<void(roster::Job)> dispatch_job,
                    std::shared_ptr<runner_tools::MemoryOperations> memory, routines::RoutineCheck routine_check)
      : app_(std::move(app)),
        watchers_(std::move(watchers)),
        dispatch_job_(std::move(dispatch_job)),
        memory_(std::move(memory)),
        routine_check_(std::move(routine_check)) {}

  std::shared_ptr<const agent::Tool> runner_tool(app::App&, runner_tools::RunnerToolKind kind,
                                                 const TurnToolContext& turn) override {
    auto context = std::make_shared<runner_tools::RunnerToolContext>();
    context->app = app_;
    context->chat_id = turn.chat_id;
    context->caller = turn.bot;
    context->hops = turn.job.hops;
    context->memory_home = turn.memory_folder;
    context->memory = memory_;
    context->dispatch_job = dispatch_job_;
    context->routine_check = routine_check_;
    context->plugin_cards = plugin_cards_;
    context->nobody_to_answer = turn.routine_run;
    return runner_tools::make_runner_tool(kind, std::move(context));
  }

  std::shared_ptr<tools::CommandRunHost> command_host(app::App&, std::string_view chat_id,
                                                      std::string_view bot_id) override {
    return std::make_shared<command_runs::CommandSessionHost>(app_, std::string(chat_id), std::string(bot_id), watchers_);
  }

  std::shared_ptr<const codemode::HostFunction> models_ask_global(app::App&, const TurnToolContext& turn) override {
    return script_models_ask(app_, turn.chat_id, turn.bot);
  }

 private:
  std::shared_ptr<app::App> app_;
  boost::asio::any_io_executor watchers_;
  std::function<void(roster::Job)> dispatch_job_;
  std::shared_ptr<runner_tools::MemoryOperations> memory_;
  routines::RoutineCheck routine_check_;
  std::shared_ptr<runner_tools::PluginToolCards> plugin_cards_ = permissions::chat_plugin_cards();
};

}  // namespace

std::shared_ptr<const codemode::HostFunction> script_models_ask(std::shared_ptr<app::App> app, std::string_view chat_id,
                                                                const roster::Bot& bot) {
  auto models = jobs::new_script_models(std::move(app), std::string(chat_id), bot.provider,
                                       credentials::parse_bot_thinking_level(bot.thinking));
  if (!models) return nullptr;
  return std::make_shared<ModelsAskGlobal>(
      [models](json::Array arguments, CancellationToken cancel) -> Task<Result<json::Value>> {
        return jobs::run_models_ask(models, std::move(arguments), std::move(cancel));
      });
}

std::shared_ptr<TurnToolSources> built_in_tool_sources() { return std::make_shared<NoToolSources>(); }

std::shared_ptr<TurnToolSources> runner_tool_sources(std::shared_ptr<app::App> app,
                                                     boost::asio::any_io_executor watchers,
                                                     std::function<void(roster::Job)> dispatch_job,
                                                     std::shared_ptr<runner_tools::MemoryOperations> memory,
                                                     routines::RoutineCheck routine_check) {
  return std::make_shared<RunnerToolSources>(std::move(app), std::move(watchers), std::move(dispatch_job),
                                             std::move(memory), std::move(routine_check));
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

TurnTools build_turn_tools(const std::shared_ptr<app::App>& shared_app, TurnToolSources& sources,
                           const TurnToolContext& turn, const std::filesystem::path& executable) {
  app::App& app = *shared_app;
  TurnTools out;
  for (runner_tools::RunnerToolKind kind : runner_tools::runner_tool_catalogue) {
    if (auto tool = sources.runner_tool(app, kind, turn)) out.tools.push_back(std::move(tool));
  }

  const tools::ExtraEnv env = command_runs::command_session_env(app.home, app.serving_port(), executable);
  const std::string working = turn.working_folder.string();
  std::shared_ptr<tools::CommandRunHost> host = sources.command_host(app, turn.chat_id, turn.bot.id);
  tools::BashTool bash = host ? tools::new_bash_tool_with_host(working, host) : tools::new_bash_tool(working);
  tools::RefusedPlaces places = secrets::runner_refused_places(app.home, turn.memory_folder);
  // A write outside the bot's folders runs only as the permission hook
  // allowed it, on the target it saw.
  out.outside_writes = std::make_shared<tools::OutsideWriteLeave>();
  places.own_folders = {turn.working_folder};
  if (!turn.memory_folder.empty()) places.own_folders.push_back(turn.memory_folder);
  places.outside_write_allowed = [leave = out.outside_writes](std::string_view call_id,
                                                              const std::filesystem::path& target) {
    return leave->allows(call_id, target);
  };
  auto refused = std::make_shared<const tools::RefusedPaths>(secrets::runner_secret_files(app.home), std::move(places));
  for (auto& tool :
       tools::coding_tools(working, tools::with_extra_env(std::move(bash), env), false, std::move(refused))) {
    const bool is_bash = tool->name() == "bash";
    out.tools.push_back(std::move(tool));
    if (is_bash && host) {
      out.tools.push_back(std::make_shared<const tools::BashInputTool>(host));
      out.tools.push_back(std::make_shared<const tools::BashOutputTool>(host));
    }
  }

  for (const auto& tool : out.tools) {
    if (runner_tools::is_script_callable_tool(tool->name())) out.script_tools.push_back(tool);
  }
  out.script_tools.push_back(
      std::make_shared<const command_runs::OneShotBashTool>(tools::with_extra_env(tools::new_bash_tool(working), env)));
  out.namespaces = mcp_tools::describe_plugin_namespaces(shared_app, out.script_tools);

  std::vector<std::shared_ptr<const codemode::HostFunction>> globals;
  if (auto ask = sources.models_ask_global(app, turn)) globals.push_back(std::move(ask));
  auto store = jobs::ChatBotScope{turn.chat_id, turn.bot.id, shared_app}.script_value_store();
  const bool plugins_installed = turn.plugins_installed || !plugin_host::plugins_service(app).plugin_statuses().empty();
  codemode::CodemodeTool codemode(out.namespaces, turn_codemode_config(turn.routine_run, plugins_installed));
  out.tools.push_back(std::make_shared<const codemode::CodemodeTool>(
      std::move(codemode).with_value_store(std::move(store)).with_host_functions(std::move(globals))));
  return out;
}

}  // namespace zelto::turn
