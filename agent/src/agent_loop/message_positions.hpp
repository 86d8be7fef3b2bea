// Moving positions in a conversation (prompt-cache points, cut points) onto
// the list that a conversion of it gives.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

using ConvertMessages = std::function<std::vector<AgentMessage>(std::span<const AgentMessage>)>;

// For each position p, in order: skipped when p is above messages.size(),
// else the length of convert(first p messages). Runs `convert` once per
// kept position.
std::vector<std::uint64_t> remap_message_positions(std::span<const std::uint64_t> positions,
                                                   std::span<const AgentMessage> messages,
                                                   const ConvertMessages& convert);

}  // namespace zelto::agent
