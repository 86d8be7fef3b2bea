/*
 * Filters a conversation down to what a model is sent, deciding message by message. Since some
 * custom messages drop out, the result can be shorter than the input, and an index into one need
 * not fit the other.
 */
#include "agent/src/compaction/model_conversion.hpp"

#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/messages/custom_kinds.hpp"

namespace zelto::agent {

std::optional<AgentMessage> convert_message_for_model(const AgentMessage& message) {
  const auto* custom = std::get_if<CustomMessage>(&message);
  if (!custom) return message;
  if (custom->kind != compaction_kind) return std::nullopt;
  return compaction_summary_for_model(custom->data, custom->timestamp);
}

std::vector<AgentMessage> convert_messages_for_model(std::span<const AgentMessage> messages) {
  std::vector<AgentMessage> converted;
  converted.reserve(messages.size());
  for (const AgentMessage& message : messages) {
    if (std::optional<AgentMessage> one = convert_message_for_model(message)) converted.push_back(std::move(*one));
  }
  return converted;
}

}  // namespace zelto::agent
