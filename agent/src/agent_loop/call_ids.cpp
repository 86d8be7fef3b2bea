/*
 * Collects the tool-call ids a conversation already uses and renames repeats in a new reply
 * against that set.
 */
#include "agent/src/agent_loop/call_ids.hpp"

#include <variant>

namespace zelto::agent {

std::unordered_set<std::string> tool_call_ids(const std::vector<AgentMessage>& messages) {
  std::unordered_set<std::string> ids;
  for (const AgentMessage& message : messages) {
    const auto* reply = std::get_if<AssistantMessage>(&message);
    if (reply == nullptr) continue;
    for (const AssistantPart& part : reply->content) {
      if (const auto* call = std::get_if<ToolCall>(&part)) ids.insert(call->id.str());
    }
  }
  return ids;
}

void give_calls_own_ids(AssistantMessage& reply, std::unordered_set<std::string>& taken) {
  for (AssistantPart& part : reply.content) {
    auto* call = std::get_if<ToolCall>(&part);
    if (call == nullptr) continue;
    std::string id = call->id.str();
    // insert both tests and claims the id, so a first use keeps its name.
    if (taken.insert(id).second) continue;
    // With a and a_2 taken, a reply calling a twice gets a_3, then a_4.
    for (std::size_t n = 2;; ++n) {
      std::string renamed = id + "_" + std::to_string(n);
      if (taken.insert(renamed).second) {
        call->id = SharedText(std::move(renamed));
        break;
      }
    }
  }
}

}  // namespace zelto::agent
