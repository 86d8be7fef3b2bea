/*
 * Assembles the tools for one bot turn in two steps. runner_tool_parts makes the pieces tied to
 * the Runner, and build_turn_tools consumes them, adds the coding tools, picks the subset that
 * scripts may call and wraps that subset in codemode. The order of the steps matters, because the
 * tool list is also the offer order and the script subset is filtered from it before codemode
 * joins. Bash and its input and output tools share one command host, and the file tools share the
 * outside-write leave with whoever holds the returned TurnTools.
 */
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
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/command_runs/command_session_env.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "runner/src/state/credentials/provider_models.hpp"
#include "runner/src/state/jobs/chat_bot_scope.hpp"
#include "runner/src/state/jobs/script_models.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/secrets/runner_secret_files.hpp"

namespace zelto::turn {

std::shared_ptr<const codemode::HostFunction> script_models_ask(std::shared_ptr<app::App> app, std::string_view chat_id,
                                                                const roster::Bot& bot) {
  auto models = jobs::new_script_models(std::move(app), std::string(chat_id), bot.provider,
                                       credentials::parse_bot_thinking_level(bot.thinking));
  // Null is passed on to build_turn_tools, which then gives scripts no such global.
  if (!models) return nullptr;
  return std::make_shared<ModelsAskGlobal>(
      [models](json::Array arguments, CancellationToken cancel) -> Task<Result<json::Value>> {
        return jobs::run_models_ask(models, std::move(arguments), std::move(cancel));
      });
}

TurnToolParts runner_tool_parts(std::shared_ptr<app::App> app, const TurnToolContext& turn,
                                boost::asio::any_io_executor watchers, std::function<void(roster::Job)> dispatch_job,
                                std::shared_ptr<runner_tools::MemoryOperations> memory,
                                routines::RoutineCheck routine_check) {
  TurnToolParts parts;
  const std::shared_ptr<runner_tools::PluginToolCards> plugin_cards = permissions::chat_plugin_cards();
  for (runner_tools::RunnerToolKind kind : runner_tools::runner_tool_catalogue) {
    // Each kind gets a context of its own because make_runner_tool takes it over; the App, the
    // memory operations and the plugin cards inside are shared between the contexts.
    auto context = std::make_shared<runner_tools::RunnerToolContext>();
    context->app = app;
    context->chat_id = turn.chat_id;
    context->caller = turn.bot;
    context->hops = turn.job.hops;
    context->memory_home = turn.memory_folder;
    context->memory = memory;
    context->dispatch_job = dispatch_job;
    context->routine_check = routine_check;
    context->plugin_cards = plugin_cards;
    context->nobody_to_answer = turn.routine_run;
    // A kind its context cannot serve (make_runner_tool) is left out.
    if (auto tool = runner_tools::make_runner_tool(kind, std::move(context))) {
      parts.runner_tools.push_back(std::move(tool));
    }
  }
  parts.command_host =
      std::make_shared<command_runs::CommandSessionHost>(app, turn.chat_id, turn.bot.id, std::move(watchers));
  // `app` is moved here, at its last use; the loop and the command host above need it intact.
  parts.models_ask = script_models_ask(std::move(app), turn.chat_id, turn.bot);
  return parts;
}

codemode::CodemodeConfig turn_codemode_config(bool routine_run, bool plugins_installed) {
  codemode::CodemodeConfig config;
  config.note = std::string(kScriptGuidance);
  // A routine run gets a third of the usual script time.
  config.max_run_time = routine_run ? std::chrono::seconds(600) : std::chrono::seconds(1800);
  config.declaration_budget = 3000;
  config.max_output_tokens = 10000;
  config.memory_limit = 268435456;
  config.parallel_calls = 8;
  config.plugin_servers = plugins_installed;
  return config;
}

TurnTools build_turn_tools(const std::shared_ptr<app::App>& shared_app, TurnToolParts parts,
                           const TurnToolContext& turn, const std::filesystem::path& executable) {
  app::App& app = *shared_app;
  TurnTools out;
  // The runner tools go in first, so they are offered ahead of the coding tools appended below.
  out.tools = std::move(parts.runner_tools);

  // The same environment goes to the bot's bash and to the one scripts use, so a command sees the
  // same variables in both.
  const tools::ExtraEnv env = command_runs::command_session_env(app::home(app), app::serving_port(app), executable,
                                                                      app::known_secrets(app));
  const std::string working = turn.working_folder.string();
  const std::shared_ptr<tools::CommandRunHost> host = std::move(parts.command_host);
  tools::BashTool bash = host ? tools::new_bash_tool_with_host(working, host) : tools::new_bash_tool(working);
  // `places` is moved into `refused` below, so its own folders and its outside-write callback have
  // to be set before that.
  tools::RefusedPlaces places = secrets::runner_refused_places(app::home(app), turn.memory_folder);
  // A write outside the bot's folders runs only as the permission hook
  // allowed it, on the target it saw.
  out.outside_writes = std::make_shared<tools::OutsideWriteLeave>();
  places.own_folders = {turn.working_folder};
  if (!turn.memory_folder.empty()) places.own_folders.push_back(turn.memory_folder);
  // The callback and `out` hold the same leave object, so a write allowed after this function has
  // returned is still seen by the file tools.
  places.outside_write_allowed = [leave = out.outside_writes](std::string_view call_id,
                                                              const std::filesystem::path& target) {
    return leave->allows(call_id, target);
  };
  auto refused = std::make_shared<const tools::RefusedPaths>(secrets::runner_secret_files(app::home(app)), std::move(places));
  for (auto& tool :
       tools::coding_tools(working, tools::with_extra_env(std::move(bash), env), false, std::move(refused))) {
    // The name is read before the move, which leaves `tool` null.
    const bool is_bash = tool->name() == "bash";
    out.tools.push_back(std::move(tool));
    // The two session tools work on the host that bash starts its commands in, so without a host
    // they are left out. They follow bash directly in the offer order.
    if (is_bash && host) {
      out.tools.push_back(std::make_shared<const tools::BashInputTool>(host));
      out.tools.push_back(std::make_shared<const tools::BashOutputTool>(host));
    }
  }

  // Runs once the runner and coding tools are in and before codemode is added, so codemode cannot
  // end up among its own script tools.
  for (const auto& tool : out.tools) {
    if (runner_tools::is_script_callable_tool(tool->name())) out.script_tools.push_back(tool);
  }
  // Built without the command host, so a script's commands do not open sessions in it.
  out.script_tools.push_back(
      std::make_shared<const command_runs::OneShotBashTool>(tools::with_extra_env(tools::new_bash_tool(working), env)));
  // Needs the finished script list, the one-shot bash included, since codemode is built from the
  // result.
  out.namespaces = mcp_tools::describe_plugin_namespaces(shared_app, out.script_tools);

  std::vector<std::shared_ptr<const codemode::HostFunction>> globals;
  if (parts.models_ask) globals.push_back(std::move(parts.models_ask));
  auto store = jobs::ChatBotScope{turn.chat_id, turn.bot.id, shared_app}.script_value_store();
  // The plugin service is asked only when the turn's own flag is unset.
  const bool plugins_installed = turn.plugins_installed || !plugin_host::plugins_service(app).plugin_statuses().empty();
  codemode::CodemodeTool codemode(out.namespaces, turn_codemode_config(turn.routine_run, plugins_installed));
  out.tools.push_back(std::make_shared<const codemode::CodemodeTool>(
      std::move(codemode).with_value_store(std::move(store)).with_host_functions(std::move(globals))));
  return out;
}

}  // namespace zelto::turn
