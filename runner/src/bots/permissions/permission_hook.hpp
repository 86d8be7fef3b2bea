// The permission hook every tool call of a turn passes before it runs:
// read-only plugin tools go through, then the user's pinned Auto-review
// rules and Auto-review decide, else the user is asked with a permission
// card; every call then passes the command gate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::permissions {

inline constexpr std::string_view auto_review_off_change_reason = "Auto-review is off, so every change asks";
inline constexpr std::string_view stopped_text = "Stopped";

// Whether the plugin's installed manifest marks the listed tool read-only
// by one of its `readonly` patterns.
bool plugin_marks_read_only(app::App& app, std::string_view plugin_id, std::string_view listed_name);

// Whether the tool, as its server lists it on the live connection (got
// the way a turn connects a plugin server, racing `cancel`), says
// readOnlyHint true; its description otherwise. `stopped` is set when the
// wait was cancelled.
struct LiveToolLook {
  bool read_only = false;
  bool stopped = false;
  std::string description;
  // Why the server could not be connected: there is nothing to review.
  std::optional<std::string> connect_error;
};
Task<LiveToolLook> look_at_live_tool(std::shared_ptr<app::App> app, McpToolFacts tool, CancellationToken cancel);

Task<ToolCallVerdict> request_tool_permission(ToolCallCheck call);

}  // namespace zelto::permissions
