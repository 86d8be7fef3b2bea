/*
 * Answers lookups about the runner tools from a fixed name table and a table of texts loaded from
 * an embedded JSON file. Both tables are indexed by the numeric value of RunnerToolKind, and the
 * JSON is keyed by the same names, so one name links the kind, the text and the reverse lookup.
 */
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"

#include <cstdlib>
#include <map>
#include <string>

#include "base/src/json/parse.hpp"
#include "resources/src/resources.hpp"

namespace zelto::runner_tools {
namespace {

constexpr std::string_view descriptions_resource = "runner_tool_descriptions.json";

// Must follow the declaration order of RunnerToolKind, since lookups index by its value: edit_bot
// is 3 and reads tool_names[3].
constexpr std::array<std::string_view, runner_tool_catalogue.size()> tool_names{
    list_teammates_name, message_bot_name,    create_bot_name,    edit_bot_name,
    routines_name,       search_plugins_name, install_plugin_name, connect_plugin_name,
    memory_update_name,  memory_log_name,     recall_name,
};

// Read once from the embedded file; the texts are part of the program, so a
// missing or broken file is a broken build.
const std::array<std::string, runner_tool_catalogue.size()>& descriptions() {
  // A function-local static is initialised once even when threads race, and it lives until the
  // program ends, so the views runner_tool_description returns stay valid.
  static const auto texts = [] {
    std::array<std::string, runner_tool_catalogue.size()> out;
    const auto bytes = resources::find(descriptions_resource);
    if (!bytes) std::abort();
    auto parsed = json::parse(*bytes);
    if (!parsed.ok()) std::abort();
    for (std::size_t i = 0; i < tool_names.size(); ++i) {
      const json::Value* text = parsed->find(tool_names[i]);
      if (text == nullptr || !text->is_string()) std::abort();
      out[i] = text->as_string();
    }
    return out;
  }();
  return texts;
}

}  // namespace

std::string_view runner_tool_name(RunnerToolKind kind) { return tool_names[static_cast<std::size_t>(kind)]; }

std::optional<RunnerToolKind> runner_tool_kind(std::string_view name) {
  for (RunnerToolKind kind : runner_tool_catalogue) {
    if (runner_tool_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view runner_tool_description(RunnerToolKind kind) {
  return descriptions()[static_cast<std::size_t>(kind)];
}

// A kind not named here falls to the default, so a new tool that changes shared state must be
// added by hand.
std::optional<agent::ToolExecutionMode> runner_tool_execution_mode(RunnerToolKind kind) {
  switch (kind) {
    case RunnerToolKind::message_bot:
    case RunnerToolKind::create_bot:
    case RunnerToolKind::edit_bot:
    case RunnerToolKind::routines:
    case RunnerToolKind::install_plugin:
    case RunnerToolKind::memory_update:
      return agent::ToolExecutionMode::Sequential;
    default:
      return std::nullopt;
  }
}

bool is_script_callable_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 9> callable{
      "ls", "read", "edit", "grep", "find", "write", recall_name, memory_log_name, memory_update_name};
  for (std::string_view each : callable) {
    if (each == name) return true;
  }
  return false;
}

}  // namespace zelto::runner_tools
