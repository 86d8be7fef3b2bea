// The conversation a run of the agent loop works on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::agent {

// Held by one run at a time, which appends to `messages` as it goes (and may
// replace the whole context between turns).
struct AgentContext {
  // Sent with every request.
  SharedText system_prompt;
  std::vector<AgentMessage> messages;
  // Offered to the model in this order; the first tool of a name answers
  // its calls.
  std::vector<std::shared_ptr<const Tool>> tools;
  // Counts of leading messages after which a provider may place
  // prompt-cache markers.
  std::vector<std::uint64_t> cache_points;
};

}  // namespace zelto::agent
