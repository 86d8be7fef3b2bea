/*
 * Stands between a check script and the real tool invoker and lets a call through only when
 * may_run accepts the tool. Built-in tools are accepted by name, plugin tools by what is known
 * about them, with the live tool asked last.
 */
#include "runner/src/bots/permissions/check_run_guard.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "agent/src/tool/tool_results.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"

namespace zelto::permissions {
namespace {

constexpr std::array<std::string_view, 4> looking_tools = {"ls", "read", "grep", "find"};

}  // namespace

std::string check_refused_text(std::string_view tool_name) {
  return std::string(tool_name) + " can change things, and a check only looks: leave it to the run the check starts.";
}

Task<bool> CheckRunGuard::may_run(std::string_view name, const CancellationToken& cancel) {
  if (std::find(looking_tools.begin(), looking_tools.end(), name) != looking_tools.end()) co_return true;
  // Without a catalogue, or with a name it does not hold, the tool is refused: what is unknown may
  // not run.
  if (!find_mcp_tool_) co_return false;
  std::optional<McpToolFacts> tool = find_mcp_tool_(name);
  if (!tool) co_return false;
  if (tool->kind != 0) co_return true;
  if (plugin_marks_read_only(*app_, tool->plugin_id, tool->listed_name)) co_return true;
  Task<LiveToolLook> looking = look_at_live_tool(app_, std::move(*tool), cancel);
  const LiveToolLook live = co_await std::move(looking);
  // A look that was stopped proves nothing, so it counts as not read-only.
  co_return !live.stopped && live.read_only;
}

Task<agent::ToolCallOutcome> CheckRunGuard::invoke(std::shared_ptr<const agent::Tool> tool, std::string call_id,
                                                   json::Value raw_arguments, CancellationToken cancel) {
  // Copied because `tool` is moved into the inner invoker, while the refusal text needs the name
  // as well.
  const std::string name(tool->name());
  Task<bool> checking = may_run(name, cancel);
  if (co_await std::move(checking)) {
    co_return co_await inner_.invoke(std::move(tool), std::move(call_id), std::move(raw_arguments), std::move(cancel));
  }
  cancel.cancel();
  co_return agent::ToolCallOutcome{agent::tool_error_result(check_refused_text(name)), true, false};
}

}  // namespace zelto::permissions
