/*
 * Copies a context's system prompt, cache points and tool declarations into an offer, leaving
 * `convert` empty for the default conversion.
 */
#include "agent/src/compaction/conversation_offer.hpp"

namespace zelto::agent {

ConversationOffer conversation_offer_of(const AgentContext& context) {
  ConversationOffer offer{.system_prompt = context.system_prompt, .message_positions = context.cache_points};
  offer.tools.reserve(context.tools.size());
  for (const auto& tool : context.tools) offer.tools.push_back(tool->spec());
  return offer;
}

}  // namespace zelto::agent
