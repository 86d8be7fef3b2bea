/*
 * Judges a write or edit by where it would land. The path argument is resolved to a target,
 * needs_leave compares that with the bot's folders and the data folder, and a change that needs
 * leave goes to ask_user_leave with texts built around the path. A verdict coming back from there
 * ends the call; an empty answer means leave was given, and the target is noted under the call id.
 */
#include "runner/src/bots/permissions/file_change_gate.hpp"

#include <utility>

#include "agent/src/tool/tool_paths.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/permissions/user_leave.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) { return tools::resolved_path(path); }

bool is_within(const fs::path& path, const fs::path& folder) { return tools::is_within_folder(path, folder); }

// Empty when the path is missing or not a string, or the arguments are not an object;
// check_file_change_call then leaves the call to the tool.
std::string path_argument(const json::Value& arguments) {
  const json::Value* value = arguments.is_object() ? arguments.find("path") : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// Whether the change needs the user: outside the bot's folders, and not in
// the data folder outside workspaces/ (which the tools refuse by themselves).
bool needs_leave(const ToolCallCheck& call, const fs::path& target) {
  app::App& app = *call.app;
  if (is_within(target, resolved(call.working_folder))) return false;
  // The id becomes a path component, so one that is_safe_bot_id rejects never forms a workspace
  // path; the data folder rule below then decides.
  if (turn::is_safe_bot_id(call.bot.id) && is_within(target, resolved(app::home(app) / "workspaces" / call.bot.id)))
    return false;
  const fs::path data = resolved(app::home(app));
  // With the data folder at /d, /etc/x needs leave, /d/state.json does not, and
  // /d/workspaces/other/x does, as it belongs to another bot.
  return !is_within(target, data) || is_within(target, data / "workspaces");
}

}  // namespace

bool is_file_change_tool(std::string_view tool_name) { return tool_name == write_tool || tool_name == edit_tool; }

std::string file_change_summary(std::string_view tool_name, const std::string& shown_path) {
  return std::string(tool_name == write_tool ? "Write " : "Edit ") + shown_path;
}

fs::path file_change_target(const ToolCallCheck& call) {
  return resolved(agent::resolve_tool_path(path_argument(call.arguments), call.working_folder));
}

Task<ToolCallVerdict> check_file_change_call(const ToolCallCheck& call) {
  if (path_argument(call.arguments).empty()) co_return ToolCallVerdict::proceed();
  const fs::path target = file_change_target(call);
  if (!needs_leave(call, target)) co_return ToolCallVerdict::proceed();
  // Records the same resolved target that was judged and shown, not the path as the bot wrote it.
  auto allow = [&] {
    if (call.outside_writes) call.outside_writes->allow(call.call_id, target);
    return ToolCallVerdict::proceed();
  };

  app::App& app = *call.app;
  const std::optional<std::filesystem::path> home = turn::user_home_folder(app);
  const std::string shown = shorten_home_path(target, home);
  LeaveAsk ask;
  // Auto-review weighs the path and the change, not a copy of a large file.
  ask.arguments = call.arguments;
  // Changes the ask's copy alone: from the working folder /home/u/work, ../.profile becomes
  // /home/u/.profile, so the review sees where the change lands.
  if (ask.arguments.is_object()) ask.arguments.as_object().set("path", json::Value(target.string()));
  ask.description = (call.tool_name == write_tool ? "Write this file" : "Edit this file") + std::string(" as the user on ") +
                    gate_runner_name(app, call.bot) + ", outside the bot's working folder (" +
                    shorten_home_path(resolved(call.working_folder), home) +
                    "). A file elsewhere may be a program's settings or start a program.";
  ask.summary = file_change_summary(call.tool_name, shown);
  ask.action = call.tool_name + " there";
  ask.subject = call.tool_name + " of " + shown;
  ask.report = "change";
  ask.after_superseded = "Follow that message; change the file again only if it still fits.";
  Task<std::optional<ToolCallVerdict>> asking = ask_user_leave(call, std::move(ask));
  std::optional<ToolCallVerdict> refused = co_await std::move(asking);
  if (refused) co_return std::move(*refused);
  co_return allow();
}

}  // namespace zelto::permissions
