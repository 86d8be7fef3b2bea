// The tool phase of one turn: every tool call of one reply is prepared,
// run (one at a time, or together) with its progress reported, and answered
// with a result message.
//
// Sequential mode, per call: ToolExecutionStart, the updates,
// ToolExecutionEnd, MessageStart, MessageEnd; then the next call. Parallel
// mode: ToolExecutionStart of every call in call order (a call finished by
// its preparation ends at once), then the updates and ends of the running
// calls as they come, then the result messages in call order.
#pragma once

#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "agent/src/agent_loop/event_channel.hpp"
#include "agent/src/agent_loop/tool_call_gate.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

struct CompletedToolCall {
  ToolCall tool_call;  // exactly as the model sent it
  ToolResult result;
  // The flag the result message takes; only the after-call hook makes it
  // differ from the result's own.
  bool is_error = false;
  friend bool operator==(const CompletedToolCall&, const CompletedToolCall&) = default;
};

// A call of a parallel batch whose preparation answered Ready.
struct ReadyBatchCall {
  ToolCall tool_call;     // as sent
  json::Value arguments;  // what the tool receives
  std::shared_ptr<const Tool> tool;
};

using BatchEntry = std::variant<CompletedToolCall, ReadyBatchCall>;

// In call order; fewer than the calls when the token stopped the phase.
struct ToolPhaseResult {
  std::vector<CompletedToolCall> completed;
  std::vector<ToolResultMessage> messages;
};

// Runs every call of `assistant_message`'s `tool_calls`. A tool that answers
// Sequential makes the whole phase sequential; otherwise the calls run
// together when the configuration allows it. A started tool is always
// awaited to its end, also after cancellation. Never fails.
Task<ToolPhaseResult> execute_tool_calls(std::vector<ToolCall> tool_calls, const AgentContext& context,
                                         const AssistantMessage& assistant_message, const AgentLoopConfig& config,
                                         const EventChannel& events, const CancellationToken& cancel);

// Whether the phase runs the calls one at a time.
bool runs_sequentially(std::span<const ToolCall> tool_calls, const AgentContext& context,
                       const AgentLoopConfig& config);

// The join step of one batch entry: a completed entry comes back as it is;
// a ready one gets "Operation aborted" without running when the token was
// cancelled as the join began, else runs and is finalized; either then
// emits its ToolExecutionEnd.
Task<CompletedToolCall> run_prepared_tool_call(BatchEntry entry, bool cancelled_at_join, const ToolCallScope& scope,
                                               const EventChannel& events, CancellationToken cancel);

// ToolExecutionEnd with the result's five fields and the completed call's
// flag.
Task<void> emit_tool_execution_end(const EventChannel& events, const CompletedToolCall& completed);

// MessageStart, then MessageEnd, each with a copy of the message.
Task<void> emit_tool_result_message(const EventChannel& events, const ToolResultMessage& message);

// The result message of a completed call, stamped now: content and details
// of its result, the completed call's error flag.
ToolResultMessage tool_result_message(const CompletedToolCall& completed, const Clock& clock);

// True when there is at least one call and every result asks to terminate.
bool all_results_terminate(std::span<const CompletedToolCall> completed);

}  // namespace zelto::agent
