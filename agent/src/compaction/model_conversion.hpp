// The default conversion of a conversation for a model request: compaction
// messages become the user message that carries their summary, other custom
// messages are left out.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// User, assistant and tool-result messages unchanged; a custom message of
// kind "compaction" as compaction_summary_for_model of its data and
// timestamp; any other custom message absent.
std::optional<AgentMessage> convert_message_for_model(const AgentMessage& message);

// convert_message_for_model of each message, in order.
std::vector<AgentMessage> convert_messages_for_model(std::span<const AgentMessage> messages);

}  // namespace zelto::agent
