// Running a tool by hand: outside the agent loop (code that runs a tool by
// name) and inside a tool that runs others, with the plain invoker.
#pragma once

#include <memory>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::tools {

// Prepares the arguments (null runs with {}, a JSON text holding an object
// runs with that object), runs the tool's call with updates dropped and the
// same invoker, and gives its result. A preparation failure or a failure
// text of the tool becomes an error result holding exactly that text, with
// null details.
Task<agent::ToolResult> run_tool(const agent::Tool& tool, std::string call_id, json::Value arguments,
                                 CancellationToken signal, agent::ToolInvoker& invoker);

// The invoker of the coding tools when no loop is around: keeps no state
// and runs each nested call through run_tool with itself as the invoker.
class BuiltinToolInvoker final : public agent::ToolInvoker {
 public:
  Task<agent::ToolCallOutcome> invoke(std::shared_ptr<const agent::Tool> tool, std::string call_id,
                                      json::Value raw_arguments, CancellationToken cancel) override;
};

}  // namespace zelto::tools
