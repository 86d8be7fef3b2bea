// The gate every tool call passes before its tool runs: the tool is found by
// name, the run's cancellation is tested, the arguments are prepared and
// validated, and the before-call hook may replace them or refuse the call.
// After the tool ran, the after-call hook may change its result.
//
// Every problem becomes a finished outcome whose result is
// tool_error_result of its text; nothing is raised and nothing is logged.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "agent/src/agent_loop/agent_context.hpp"
#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

inline constexpr std::string_view kOperationAbortedText = "Operation aborted";
inline constexpr std::string_view kToolBlockedText = "Tool execution was blocked";

// "Tool {name} not found".
std::string tool_not_found_text(std::string_view name);

// What the hooks of a call see besides the call itself; all borrowed, so
// a scope (and whatever holds one) lives no longer than the loop step that
// made it.
struct ToolCallScope {
  const AgentContext& context;
  const AssistantMessage& assistant_message;
  const AgentLoopConfig& config;
  // The call whose tool runs this one; null for a call of the model.
  const ToolCall* parent_call = nullptr;
};

// A call that may run: the tool found and its final arguments.
struct ReadyToolCall {
  std::shared_ptr<const Tool> tool;
  json::Value arguments;
};

// Ready, or Finished with the outcome that stands in for the tool's result.
using PreparedToolCall = std::variant<ReadyToolCall, ToolCallOutcome>;

// The first tool whose name equals `name` byte for byte; null when none.
std::shared_ptr<const Tool> find_tool(std::span<const std::shared_ptr<const Tool>> tools, std::string_view name);

// A call of the model: finds its tool in the context (a missing tool
// finishes at once, before any other check), then check_tool_call.
Task<PreparedToolCall> prepare_tool_call(const AgentContext& context, const AssistantMessage& assistant_message,
                                         const ToolCall& call, const AgentLoopConfig& config,
                                         const CancellationToken& cancel);

// The checks shared by calls of the model and nested calls: the token, the
// arguments, the before-call hook (awaited to its end, also when the token
// is cancelled meanwhile), then the token again, which overrides whatever
// the hook answered.
Task<PreparedToolCall> check_tool_call(std::shared_ptr<const Tool> tool, const ToolCall& call,
                                       const ToolCallScope& scope, const CancellationToken& cancel);

struct FinalizedToolResult {
  ToolResult result;
  bool is_error = false;
};

// Applies the after-call hook to the result of a call that ran: each field
// of its answer replaces its counterpart; `is_error` replaces only the
// returned flag.
Task<FinalizedToolResult> finalize_tool_result(const ToolCall& call, json::Value arguments, ToolResult result,
                                               bool is_error, const ToolCallScope& scope);

// The loop's invoker: runs a nested call through the same gate and hooks as
// a call of the model, without events or result messages. It names the
// scope's call as the parent of the calls it runs.
class LoopToolInvoker final : public ToolInvoker {
 public:
  explicit LoopToolInvoker(const ToolCallScope& scope) : scope_(scope) {}

  // The task borrows this invoker: it must finish before the invoker goes.
  Task<ToolCallOutcome> invoke(std::shared_ptr<const Tool> tool, std::string call_id, json::Value raw_arguments,
                               CancellationToken cancel) override;

 private:
  ToolCallScope scope_;
};

}  // namespace zelto::agent
