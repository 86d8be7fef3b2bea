// What a prompt to an Agent may be given as.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// A text, content parts, one message, or several messages.
using PromptInput = std::variant<std::string, std::vector<ContentPart>, AgentMessage, std::vector<AgentMessage>>;

// A text or parts become one user message stamped now; messages stay as
// they are.
std::vector<AgentMessage> into_messages(PromptInput input, const Clock& clock);

}  // namespace zelto::agent
