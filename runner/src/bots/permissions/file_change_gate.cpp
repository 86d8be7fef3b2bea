#include "runner/src/bots/permissions/file_change_gate.hpp"

#include <utility>
#include <variant>

#include "agent/src/tool/tool_paths.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/bots/permissions/permission_requests.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view allow_behavior = "allow";

fs::path resolved(const fs::path& path) { return tools::resolved_path(path); }

bool is_within(const fs::path& path, const fs::path& folder) { return tools::is_within_folder(path, folder); }

std::string path_argument(const json::Value& arguments) {
  const json::Value* value = arguments.is_object() ? arguments.find("path") : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// Whether the change needs the user: outside the bot's folders, and not in
// the data folder outside workspaces/ (which the tools refuse by themselves).
bool needs_leave(const ToolCallCheck& call, const fs::path& target) {
  app::App& app = *call.app;
  if (is_within(target, resolved(call.working_folder))) return false;
  if (turn::is_safe_bot_id(call.bot.id) && is_within(target, resolved(app::home(app) / "workspaces" / call.bot.id)))
    return false;
  const fs::path data = resolved(app::home(app));
  return !is_within(target, data) || is_within(target, data / "workspaces");
}

std::string refusal(PermissionOutcome outcome, std::string_view tool) {
  const std::string name(tool);
  switch (outcome) {
    case PermissionOutcome::deny:
      return "The user did not allow " + name + " there. Do not retry it; ask what they want instead.";
    case PermissionOutcome::expired:
      return "Nobody answered the permission request for " + name + " in time. Say what you needed and stop.";
    case PermissionOutcome::superseded:
      return "The user sent a new message instead of answering, so " + name +
             " did not run. Follow that message; change the file again only if it still fits.";
    case PermissionOutcome::allow:
    case PermissionOutcome::always: break;
  }
  return {};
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
  auto allow = [&] {
    if (call.outside_writes) call.outside_writes->allow(call.call_id, target);
    return ToolCallVerdict::proceed();
  };

  app::App& app = *call.app;
  const std::string runner_name = gate_runner_name(app, call.bot);
  const std::string shown = shorten_home_path(target, turn::user_home_folder(app));
  // Auto-review weighs the path and the change, not a copy of a large file.
  json::Value reviewed = call.arguments;
  if (reviewed.is_object()) reviewed.as_object().set("path", json::Value(target.string()));
  std::string description = (call.tool_name == write_tool ? "Write this file" : "Edit this file") +
                            std::string(" as the user on ") + runner_name + ", outside the bot's working folder (" +
                            shorten_home_path(resolved(call.working_folder), turn::user_home_folder(app)) +
                            "). A file elsewhere may be a program's settings or start a program.";
  review::AutoReviewInput input = review_input(call, runner_name, call.tool_name, std::move(description), reviewed, true);
  Task<review::ReviewOutcome> review = review_action(call, std::move(input));
  const review::ReviewOutcome outcome = co_await std::move(review);
  if (std::holds_alternative<review::review_outcome::Allow>(outcome)) co_return allow();
  std::optional<std::string> reason;
  std::optional<std::string> rule;
  if (const auto* asked = std::get_if<review::review_outcome::Ask>(&outcome)) {
    reason = asked->reason;
    rule = asked->rule;
  }

  if (call.unattended) {
    co_return ToolCallVerdict::refuse(call.tool_name + " of " + shown + " needs the user's permission (" +
                                      reason.value_or(std::string(auto_review_off_change_reason)) +
                                      "), and nobody is here to give it. Report what you would change; the user can "
                                      "add an Auto-review rule allowing it.");
  }
  PermissionAsk ask;
  ask.card.plugin_id = std::string(chat::computer_plugin_id);
  ask.card.plugin_name = runner_name;
  ask.card.tool = call.tool_name;
  ask.card.summary = file_change_summary(call.tool_name, shown);
  ask.card.arguments = std::move(reviewed);
  ask.card.reason = reason;
  ask.card.rule = rule;
  if (rule) ask.offered_rule = roster::AutoReviewRule{random_uuid(), *rule, std::string(allow_behavior), std::nullopt};
  ask.chat_id = call.chat_id;
  ask.bot_id = call.bot.id;
  ask.cancel = call.cancel;
  ask.steering_waiting = call.steering_waiting;
  Task<PermissionOutcome> asking = ask_permission(call.app, std::move(ask));
  const PermissionOutcome answer = co_await std::move(asking);
  if (answer == PermissionOutcome::allow || answer == PermissionOutcome::always) co_return allow();
  co_return ToolCallVerdict::refuse(refusal(answer, call.tool_name), answer == PermissionOutcome::superseded);
}

}  // namespace zelto::permissions
