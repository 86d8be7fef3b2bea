// One run of the agent loop: turns until nothing is left to do.
//
// A turn injects the waiting steering (or follow-up) messages, streams one
// reply from the provider (asking again for a failed reply under the retry
// policy), runs the reply's tool calls, appends their results and decides
// whether the model must see them. Every step is reported as an event and
// awaited in order. A failure of the model or of a tool never fails the
// run: it becomes a reply with stop reason Error or Aborted, or an error
// result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "agent/src/agent_loop/event_channel.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/request/stream_request.hpp"

namespace zelto::agent {

// Runs from the first turn's injection (its TurnStart came from the entry)
// to AgentEnd. `context` is extended in place (and may be replaced whole
// between turns); every message the run adds also goes to `new_messages`.
Task<void> run_agent_loop(AgentContext& context, std::vector<AgentMessage>& new_messages,
                          const AgentLoopConfig& config, const EventChannel& events, CancellationToken cancel);

// The result text of a tool call of a reply cut off at the output limit.
std::string truncated_tool_call_text(std::string_view tool_name);

// Copies of the reply's tool calls, in content order.
std::vector<ToolCall> message_tool_calls(const AssistantMessage& message);

// An Error reply whose error text is_retryable_error accepts.
bool is_retryable_reply(const AssistantMessage& message);

// The request of one attempt: the context's system prompt and tools, the
// converted messages with the cache points moved onto them, the options.
StreamRequest build_stream_request(const AgentContext& context, std::vector<AgentMessage> transformed,
                                   const AgentLoopConfig& config);

}  // namespace zelto::agent
