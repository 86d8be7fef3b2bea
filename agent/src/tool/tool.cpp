/*
 * Supplies the defaults a tool inherits when it overrides only the required methods, plus the
 * conversion of execution modes to and from a byte. By default call() forwards to execute(), and
 * spec() is assembled from the tool's own virtual methods, so overriding those changes it too.
 */
#include "agent/src/tool/tool.hpp"

#include <utility>

namespace zelto::agent {

// The cast relies on no enumerator having the value of kNoExecutionMode; a new mode also needs a
// case in execution_mode_from_byte.
std::uint8_t execution_mode_byte(std::optional<ToolExecutionMode> mode) {
  return mode ? static_cast<std::uint8_t>(*mode) : kNoExecutionMode;
}

std::optional<ToolExecutionMode> execution_mode_from_byte(std::uint8_t byte) {
  switch (byte) {
    case 0:
      return ToolExecutionMode::Sequential;
    case 1:
      return ToolExecutionMode::Parallel;
    default:
      return std::nullopt;
  }
}

OnToolUpdate no_tool_updates() {
  // Built once, on first use, and shared by all callers; the sink holds no state.
  static const OnToolUpdate ignore = std::make_shared<const ToolUpdateSink>([](ToolResult) {});
  return ignore;
}

std::string_view Tool::label() const { return name(); }

std::optional<json::Value> Tool::output_schema() const { return std::nullopt; }

std::optional<ToolExecutionMode> Tool::execution_mode() const { return std::nullopt; }

json::Value Tool::prepare_arguments(json::Value arguments) const { return arguments; }

Task<ToolOutput> Tool::call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                            OnToolUpdate on_update, ToolInvoker& invoker) const {
  // The execute task lives only inside this statement: it is released as
  // soon as it finishes, before its output is handed on.
  co_return co_await execute(std::move(tool_call_id), std::move(arguments), std::move(cancel),
                             std::move(on_update));
}

ToolSpec Tool::spec() const { return ToolSpec{SharedText(name()), SharedText(description()), SharedJson(parameters())}; }

}  // namespace zelto::agent
