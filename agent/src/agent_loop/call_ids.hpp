// Tool-call ids that stay unique across a conversation. A provider may use
// one id twice, in one reply or in a later one; each call still needs a
// card and a result of its own, so a repeat is renamed before anything is
// run or shown, and the conversation goes back to the provider with the new
// id on both the call and its result.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// The ids of every tool call in `messages`.
std::unordered_set<std::string> tool_call_ids(const std::vector<AgentMessage>& messages);

// Gives each call of `reply` whose id is in `taken` (or repeats one before
// it) the id "{id}_{n}" with the smallest n from 2 up that is free; every id
// of the reply is added to `taken`. The characters stay the ones a provider
// writes (letters, digits, "_" and "-" stay so).
void give_calls_own_ids(AssistantMessage& reply, std::unordered_set<std::string>& taken);

}  // namespace zelto::agent
