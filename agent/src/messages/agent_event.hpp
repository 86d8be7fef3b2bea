// What the agent loop reports to its listener while it runs.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/messages/tool_result.hpp"

namespace zelto::agent {

namespace agent_event {

struct AgentStart {
  friend bool operator==(const AgentStart&, const AgentStart&) = default;
};
struct AgentEnd {
  std::vector<AgentMessage> messages;
  friend bool operator==(const AgentEnd&, const AgentEnd&) = default;
};
struct TurnStart {
  friend bool operator==(const TurnStart&, const TurnStart&) = default;
};
struct TurnEnd {
  AgentMessage message;  // the turn's assistant message
  std::vector<ToolResultMessage> tool_results;
  friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
};
struct Retry {
  SharedText error_message;  // empty when the failed reply had none
  std::uint64_t delay_ms = 0;  // the wait before the next attempt
  std::uint32_t attempt = 0;   // 1 for the first retry
  std::uint32_t max_retries = 0;
  friend bool operator==(const Retry&, const Retry&) = default;
};
struct MessageStart {
  AgentMessage message;
  friend bool operator==(const MessageStart&, const MessageStart&) = default;
};
struct MessageUpdate {
  AgentMessage message;  // a snapshot of the assistant message so far
  AssistantEvent event;  // the event that produced it
  friend bool operator==(const MessageUpdate&, const MessageUpdate&) = default;
};
struct MessageEnd {
  AgentMessage message;
  friend bool operator==(const MessageEnd&, const MessageEnd&) = default;
};
struct ToolExecutionStart {
  SharedText tool_call_id;
  SharedText tool_name;
  SharedJson arguments;
  friend bool operator==(const ToolExecutionStart&, const ToolExecutionStart&) = default;
};
struct ToolExecutionUpdate {
  SharedText tool_call_id;
  SharedText tool_name;
  SharedJson arguments;
  ToolResult partial_result;
  friend bool operator==(const ToolExecutionUpdate&, const ToolExecutionUpdate&) = default;
};
struct ToolExecutionEnd {
  SharedText tool_call_id;
  SharedText tool_name;
  ToolResult result;
  bool is_error = false;
  friend bool operator==(const ToolExecutionEnd&, const ToolExecutionEnd&) = default;
};

}  // namespace agent_event

using AgentEvent =
    std::variant<agent_event::AgentStart, agent_event::AgentEnd, agent_event::TurnStart,
                 agent_event::TurnEnd, agent_event::Retry, agent_event::MessageStart,
                 agent_event::MessageUpdate, agent_event::MessageEnd,
                 agent_event::ToolExecutionStart, agent_event::ToolExecutionUpdate,
                 agent_event::ToolExecutionEnd>;

}  // namespace zelto::agent
