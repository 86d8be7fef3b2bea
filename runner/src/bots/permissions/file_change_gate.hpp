// The gate before a bot's file changes (`write`, `edit`) outside its own
// folders (its working folder and its workspace): writing elsewhere in the
// user's files can start programs (autostart entries, shell profiles), so
// it passes what an unreviewed command passes: Auto-review with the user's
// rules, then a permission card naming the path, refused when nobody can
// answer. Inside its folders a change runs at once; in the data folder the
// tools themselves refuse it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::permissions {

inline constexpr std::string_view write_tool = "write";
inline constexpr std::string_view edit_tool = "edit";

bool is_file_change_tool(std::string_view tool_name);

// "Write {path}" or "Edit {path}", the home folder shown as "~".
std::string file_change_summary(std::string_view tool_name, const std::string& shown_path);

// The call's target as the tools will find it: resolved against the
// working folder, links followed as far as the path exists.
std::filesystem::path file_change_target(const ToolCallCheck& call);

Task<ToolCallVerdict> check_file_change_call(const ToolCallCheck& call);

}  // namespace zelto::permissions
