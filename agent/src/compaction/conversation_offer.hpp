// The parts of a live conversation that the in-conversation checkpoint sends
// again, so the model sees the conversation as it last saw it.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "agent/src/agent_loop/message_positions.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/messages/tool_spec.hpp"

namespace zelto::agent {

struct ConversationOffer {
  SharedText system_prompt;
  std::vector<ToolSpec> tools;
  // Counts of leading messages after which the provider may place
  // prompt-cache markers (the context's cache points).
  std::vector<std::uint64_t> message_positions;
  // The conversion of messages for the model; empty means
  // convert_messages_for_model.
  ConvertMessages convert;
};

// The context's system prompt, the declaration of each of its tools and its cache
// points, with convert_messages_for_model.
ConversationOffer conversation_offer_of(const AgentContext& context);

}  // namespace zelto::agent
