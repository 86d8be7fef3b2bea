/*
 * Takes a tool call from its name to a final result in two halves, with the tool's own run between
 * them. check_tool_call yields either a tool with its arguments or an outcome that replaces the
 * run, and finalize_tool_result reworks what the tool returned. prepare_tool_call puts the name
 * lookup in front, while LoopToolInvoker::invoke is handed its tool and chains both halves around
 * the run itself. Since a nested tool receives an invoker too, calls can nest further, and each
 * level's scope points to the call above.
 */
#include "agent/src/agent_loop/tool_call_gate.hpp"

#include <utility>

#include "agent/src/tool/tool_argument_preparation.hpp"
#include "agent/src/tool/tool_results.hpp"

namespace zelto::agent {
namespace {

ToolCallOutcome finished(std::string text) {
  return ToolCallOutcome{tool_error_result(std::move(text)), true, false};
}

// Builds on finished(), so a refusal by the hook is an error result as well. The default text
// stands in only for an absent reason.
ToolCallOutcome blocked(const BeforeToolCallAnswer& answer) {
  ToolCallOutcome outcome = finished(answer.reason ? *answer.reason : std::string(kToolBlockedText));
  outcome.result.terminate = answer.terminate;
  outcome.blocked = true;
  return outcome;
}

// The handle is a by-value parameter, so the coroutine frame keeps the tool alive until its call
// has ended.
Task<ToolOutput> call_tool(std::shared_ptr<const Tool> tool, std::string call_id, json::Value arguments,
                           CancellationToken cancel, ToolInvoker& invoker) {
  co_return co_await tool->call(std::move(call_id), std::move(arguments), std::move(cancel), no_tool_updates(),
                                invoker);
}

}  // namespace

std::string tool_not_found_text(std::string_view name) {
  std::string text = "Tool ";
  text += name;
  text += " not found";
  return text;
}

std::shared_ptr<const Tool> find_tool(std::span<const std::shared_ptr<const Tool>> tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool->name() == name) return tool;
  }
  return nullptr;
}

Task<PreparedToolCall> prepare_tool_call(const AgentContext& context, const AssistantMessage& assistant_message,
                                         const ToolCall& call, const AgentLoopConfig& config,
                                         const CancellationToken& cancel) {
  std::shared_ptr<const Tool> tool = find_tool(context.tools, call.name.view());
  if (!tool) co_return finished(tool_not_found_text(call.name.view()));
  const ToolCallScope scope{context, assistant_message, config, nullptr};
  co_return co_await check_tool_call(std::move(tool), call, scope, cancel);
}

Task<PreparedToolCall> check_tool_call(std::shared_ptr<const Tool> tool, const ToolCall& call,
                                       const ToolCallScope& scope, const CancellationToken& cancel) {
  if (cancel.is_cancelled()) co_return finished(std::string(kOperationAbortedText));
  // A call that already carries a refusal ends with that text before its arguments are looked at
  // or the hook is asked.
  if (call.refusal) co_return finished(std::string(call.refusal->view()));
  Result<json::Value> prepared = prepare_tool_arguments(*tool, call.arguments.get());
  if (!prepared.ok()) co_return finished(prepared.error().full_text());
  json::Value arguments = std::move(prepared).value();

  const BeforeToolCallContext hook_context{scope.assistant_message, call, arguments, scope.context, cancel,
                                           scope.parent_call};
  std::optional<BeforeToolCallAnswer> answer = co_await scope.config.hooks->before_tool_call(hook_context);
  // The hook is never interrupted; a cancellation meanwhile wins over its answer.
  if (cancel.is_cancelled()) co_return finished(std::string(kOperationAbortedText));
  if (!answer) co_return ReadyToolCall{std::move(tool), std::move(arguments)};
  // Tested before the replacement arguments, so an answer that has both blocks the call and its
  // arguments are dropped.
  if (answer->block) co_return blocked(*answer);
  if (answer->arguments) arguments = std::move(*answer->arguments);
  co_return ReadyToolCall{std::move(tool), std::move(arguments)};
}

Task<FinalizedToolResult> finalize_tool_result(const ToolCall& call, json::Value arguments, ToolResult result,
                                               bool is_error, const ToolCallScope& scope) {
  const AfterToolCallContext hook_context{scope.assistant_message, call,          arguments, result,
                                          scope.context,           scope.parent_call, is_error};
  std::optional<AfterToolCallAnswer> answer = co_await scope.config.hooks->after_tool_call(hook_context);
  if (answer) {
    if (answer->content) result.content = std::move(*answer->content);
    if (answer->details) result.details = std::move(*answer->details);
    if (answer->structured) result.structured = std::move(*answer->structured);
    if (answer->terminate) result.terminate = *answer->terminate;
    // A failed result with an answer of false leaves here with the flag false, while
    // result.is_error still says true.
    if (answer->is_error) is_error = *answer->is_error;
  }
  co_return FinalizedToolResult{std::move(result), is_error};
}

Task<ToolCallOutcome> LoopToolInvoker::invoke(std::shared_ptr<const Tool> tool, std::string call_id,
                                              json::Value raw_arguments, CancellationToken cancel) {
  // The id is copied because it is moved into the tool's call further down. This local call keeps
  // the raw arguments for the hooks and must outlive the inner invoker, which points to it.
  const ToolCall call{SharedText(call_id), SharedText(tool->name()), SharedJson(std::move(raw_arguments))};
  PreparedToolCall prepared = co_await check_tool_call(tool, call, scope_, cancel);
  if (auto* outcome = std::get_if<ToolCallOutcome>(&prepared)) co_return std::move(*outcome);
  auto& ready = std::get<ReadyToolCall>(prepared);

  // Tools this tool invokes see this call as their parent.
  const ToolCallScope inner_scope{scope_.context, scope_.assistant_message, scope_.config, &call};
  LoopToolInvoker inner(inner_scope);
  // The arguments are copied here, since the after-call hook still needs them once the tool is
  // done.
  ToolOutput output = co_await call_tool(std::move(ready.tool), std::move(call_id), ready.arguments, cancel, inner);
  ToolResult result = output.ok() ? std::move(output).value() : tool_error_result(output.error().full_text());
  const bool is_error = result.is_error;
  // Uses scope_ and not inner_scope: the hook must see this call's own parent, not the call as its
  // own parent.
  FinalizedToolResult finalized =
      co_await finalize_tool_result(call, std::move(ready.arguments), std::move(result), is_error, scope_);
  co_return ToolCallOutcome{std::move(finalized.result), finalized.is_error, false};
}

}  // namespace zelto::agent
