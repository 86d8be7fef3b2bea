// The eleven runner tools as the model sees them: their names (also their
// labels), descriptions and execution modes, in the order a turn adds them,
// and which tools a codemode script may call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/src/tool/tool.hpp"

namespace zelto::runner_tools {

enum class RunnerToolKind : std::uint8_t {
  list_teammates,
  message_bot,
  create_bot,
  edit_bot,
  routines,
  search_plugins,
  install_plugin,
  connect_plugin,
  memory_update,
  memory_log,
  recall,
};

// The order in which a turn adds the runner tools.
inline constexpr std::array<RunnerToolKind, 11> runner_tool_catalogue{
    RunnerToolKind::list_teammates, RunnerToolKind::message_bot,    RunnerToolKind::create_bot,
    RunnerToolKind::edit_bot,       RunnerToolKind::routines,       RunnerToolKind::search_plugins,
    RunnerToolKind::install_plugin, RunnerToolKind::connect_plugin, RunnerToolKind::memory_update,
    RunnerToolKind::memory_log,     RunnerToolKind::recall,
};

inline constexpr std::string_view list_teammates_name = "list_teammates";
inline constexpr std::string_view message_bot_name = "message_bot";
inline constexpr std::string_view create_bot_name = "create_bot";
inline constexpr std::string_view edit_bot_name = "edit_bot";
inline constexpr std::string_view routines_name = "routines";
inline constexpr std::string_view search_plugins_name = "search_plugins";
inline constexpr std::string_view install_plugin_name = "install_plugin";
inline constexpr std::string_view connect_plugin_name = "connect_plugin";
inline constexpr std::string_view memory_update_name = "memory_update";
inline constexpr std::string_view memory_log_name = "memory_log";
inline constexpr std::string_view recall_name = "recall";

// The tool's name, which is also its label.
std::string_view runner_tool_name(RunnerToolKind kind);
// The runner tool with exactly that name.
std::optional<RunnerToolKind> runner_tool_kind(std::string_view name);

// The text the model reads, from the embedded runner_tool_descriptions.json
// (read once; a build without it stops the program at first use).
std::string_view runner_tool_description(RunnerToolKind kind);

// Sequential for the tools that change shared state (message_bot,
// create_bot, edit_bot, routines, install_plugin, memory_update); none for
// the others.
std::optional<agent::ToolExecutionMode> runner_tool_execution_mode(RunnerToolKind kind);

// The built-in tools a codemode script may call: ls, read, edit, grep, find,
// write, recall, memory_log and memory_update, by exact name.
bool is_script_callable_tool(std::string_view name);

}  // namespace zelto::runner_tools
