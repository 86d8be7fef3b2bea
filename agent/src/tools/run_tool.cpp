/*
 * Runs a tool outside the agent loop: the arguments are prepared, the tool is awaited, and a
 * failure returned by either step becomes a result marked as an error, so callers handle one
 * shape. The invoker wraps that result as an outcome and hands itself on, so nested calls take the
 * same way.
 */
#include "agent/src/tools/run_tool.hpp"

#include "agent/src/tool/tool_argument_preparation.hpp"
#include "agent/src/tool/tool_results.hpp"

namespace zelto::tools {
namespace {

agent::ToolResult error_result(std::string text) {
  agent::ToolResult result = agent::tool_result_from_string(std::move(text));
  result.is_error = true;
  return result;
}

}  // namespace

// `tool` and `invoker` are references held across the await, so both must live until the task is
// done.
Task<agent::ToolResult> run_tool(const agent::Tool& tool, std::string call_id, json::Value arguments,
                                 CancellationToken signal, agent::ToolInvoker& invoker) {
  auto prepared = agent::prepare_tool_arguments(tool, arguments);
  if (!prepared) co_return error_result(prepared.error().full_text());
  auto output = co_await tool.call(std::move(call_id), std::move(*prepared), std::move(signal),
                                   agent::no_tool_updates(), invoker);
  if (!output) co_return error_result(output.error().full_text());
  co_return std::move(*output);
}

Task<agent::ToolCallOutcome> BuiltinToolInvoker::invoke(std::shared_ptr<const agent::Tool> tool, std::string call_id,
                                                        json::Value raw_arguments, CancellationToken cancel) {
  agent::ToolResult result = co_await run_tool(*tool, std::move(call_id), std::move(raw_arguments),
                                               std::move(cancel), *this);
  // Read first, because the next line moves the result away.
  const bool is_error = result.is_error;
  co_return agent::ToolCallOutcome{std::move(result), is_error, false};
}

}  // namespace zelto::tools
