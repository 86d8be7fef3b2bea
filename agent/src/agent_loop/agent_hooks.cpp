/*
 * Supplies the default answer of each hook, so an implementation overrides only what it needs and
 * a run with NoHooks goes ahead unchanged. The one default that does real work is the message
 * conversion, shared through provider_messages.
 */
#include "agent/src/agent_loop/agent_hooks.hpp"

#include <utility>

namespace zelto::agent {

std::vector<AgentMessage> provider_messages(std::span<const AgentMessage> messages) {
  std::vector<AgentMessage> converted;
  converted.reserve(messages.size());
  for (const AgentMessage& message : messages) {
    // Order is kept: user, custom, assistant becomes user, assistant.
    if (!std::holds_alternative<CustomMessage>(message)) converted.push_back(message);
  }
  return converted;
}

Task<std::vector<AgentMessage>> AgentHooks::transform_messages(std::vector<AgentMessage> messages,
                                                               CancellationToken) {
  co_return messages;
}

// An override of convert_messages may look at neighbouring messages, so a subclass has to claim
// this property itself.
bool AgentHooks::converts_each_message_alone() const { return false; }

std::vector<AgentMessage> AgentHooks::convert_messages(std::span<const AgentMessage> messages) {
  return provider_messages(messages);
}

Task<std::vector<AgentMessage>> AgentHooks::steering_messages() { co_return std::vector<AgentMessage>{}; }

Task<std::vector<AgentMessage>> AgentHooks::follow_up_messages() { co_return std::vector<AgentMessage>{}; }

// An empty optional means no objection, so the call goes ahead with its prepared arguments.
Task<std::optional<BeforeToolCallAnswer>> AgentHooks::before_tool_call(BeforeToolCallContext) {
  co_return std::nullopt;
}

Task<std::optional<AfterToolCallAnswer>> AgentHooks::after_tool_call(AfterToolCallContext) {
  co_return std::nullopt;
}

Task<bool> AgentHooks::stop_after_turn(TurnView) { co_return false; }

Task<std::optional<TurnUpdate>> AgentHooks::prepare_next_turn(TurnView) { co_return std::nullopt; }

}  // namespace zelto::agent
