/*
 * Runs a routine's check script once and turns its outcome into a CheckAnswer. run_routine_check
 * finds the bot, its direct chat and its working folder, builds the tools, stored values and host
 * functions from them, and runs the script with its calls going through a guard. Failures on the
 * way end in failed(), which fills the report's error; a clean end passes the returned value to
 * check_found_text, where an empty text means that nothing was found.
 */
#include "runner/src/bots/routines/routine_check_run.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "agent/src/codemode/call_outcome.hpp"
#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/coding_tools.hpp"
#include "agent/src/tools/run_tool.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/permissions/check_run_guard.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/turn_tools.hpp"
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/chat_bot_scope.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/secrets/runner_secret_files.hpp"

namespace zelto::routines {
namespace {

std::string cut(std::string_view text) { return text::truncate_chars_with_ellipsis(text, max_check_report_chars); }

// The whole text stays the run's text; the report carries it cut.
CheckAnswer failed(std::string text) {
  // The report is built while text still holds its content; moving text out first would leave the
  // error cut from an emptied string.
  roster::CheckReport report{.found = {}, .error = cut(text)};
  return CheckAnswer{.text = std::move(text), .report = std::move(report)};
}

}  // namespace

codemode::CodemodeConfig routine_check_config(bool plugin_servers) {
  codemode::CodemodeConfig config = turn::turn_codemode_config(false, plugin_servers);
  // The config starts as a turn's config, so a change to turn_codemode_config reaches checks too,
  // except for the note and the run time replaced here.
  config.note.reset();
  config.max_run_time = std::chrono::seconds(300);
  return config;
}

std::string check_found_text(const std::optional<json::Value>& value) {
  if (!value || value->is_null()) return {};
  // Only false counts as nothing: true goes on to the last line and is found as JSON, and so does
  // the number 0.
  if (value->is_bool() && !value->as_bool()) return {};
  if (value->is_string()) return cut(text::trim_unicode(value->as_string()));
  // Only the outer container is looked at, so [null] or [[]] still counts as a find.
  if (value->is_array() && value->as_array().empty()) return {};
  if (value->is_object() && value->as_object().empty()) return {};
  return cut(json::write_pretty(*value));
}

Task<CheckAnswer> run_routine_check(app::App& app, roster::Routine routine, CancellationToken cancel) {
  if (!routine.check) co_return CheckAnswer{};
  const auto bot = roster::find_bot(app, routine.bot_id);
  // A missing bot is reported as a failure, not as an empty find, so the caller sees an error
  // instead of a quiet skip.
  if (!bot) co_return failed(std::string(check_bot_gone_text));
  // The chat comes before the tools because its id picks the stored values and goes into the
  // models function below.
  auto chat = co_await run_blocking([&] { return roster::ensure_direct_chat(app, bot->id, std::nullopt); });
  if (!chat.ok()) co_return failed(chat.error().message());
  auto working = turn::bot_workspace_dir(*bot, app::home(app), turn::user_home_folder(app));
  if (!working.ok()) co_return failed(working.error().message());

  const std::string folder = working->string();
  std::vector<std::shared_ptr<const agent::Tool>> tools =
      tools::coding_tools(folder, tools::new_bash_tool(folder), false, secrets::runner_refused_paths(app::home(app)));
  // The store, the small model and the script host are dropped before
  // this returns, while the caller's App lives: they may borrow the App
  // without owning it.
  const std::shared_ptr<app::App> borrowed(std::shared_ptr<app::App>(), &app);
  // A check has a host of its own; the plugins' saved catalogs are files.
  auto describe = [&] { return mcp_tools::describe_plugin_namespaces(borrowed, tools); };
  // The host is made from the same tools list, and the guard's lookup below reads this host, so
  // the script and the guard work from one set of tools.
  std::shared_ptr<const mcp_tools::ScriptToolHost> host = co_await run_blocking(std::move(describe));
  auto store = jobs::ChatBotScope{chat->meta.id, bot->id, borrowed}.script_value_store();
  std::vector<std::shared_ptr<const codemode::HostFunction>> globals;
  // Without a models function the list stays empty and the script still runs.
  if (auto ask = turn::script_models_ask(borrowed, chat->meta.id, *bot)) globals.push_back(std::move(ask));
  const codemode::CodemodeTool codemode =
      codemode::CodemodeTool(host, routine_check_config(!plugin_host::plugins_service(app).plugin_statuses().empty()))
          .with_value_store(std::move(store))
          .with_host_functions(std::move(globals));

  tools::BuiltinToolInvoker direct;
  // The guard wraps the direct invoker and is what run_script receives; handing over direct
  // instead would bypass the guard for the script's calls. Both are locals of this coroutine and
  // have to outlive the awaited run.
  permissions::CheckRunGuard guard(borrowed, direct, permissions::script_tool_lookup(host));
  auto ran = co_await codemode.run_script("check-" + routine.id, *routine.check, cancel, agent::no_tool_updates(),
                                          guard);
  // There are two ways to fail: here the run itself gave no result, while below the script gave
  // one that is marked as an error, whose text is then kept whole beside the cut report.
  if (!ran.ok()) co_return failed(ran.error().message());
  std::string text = codemode::result_text(ran->result);
  if (ran->result.is_error) co_return failed(std::move(text));
  co_return CheckAnswer{.text = std::move(text),
                        .report = roster::CheckReport{.found = check_found_text(ran->value), .error = std::nullopt}};
}

}  // namespace zelto::routines
