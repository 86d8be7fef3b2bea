/*
 * Measures each position by converting its whole prefix, so the answer holds even when a
 * conversion merges or drops messages.
 */
#include "agent/src/agent_loop/message_positions.hpp"

namespace zelto::agent {

std::vector<std::uint64_t> remap_message_positions(std::span<const std::uint64_t> positions,
                                                   std::span<const AgentMessage> messages,
                                                   const ConvertMessages& convert) {
  std::vector<std::uint64_t> remapped;
  remapped.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    // The end is a valid position: with 3 messages, 3 is kept and 4 skipped.
    if (position > messages.size()) continue;
    remapped.push_back(convert(messages.first(static_cast<std::size_t>(position))).size());
  }
  return remapped;
}

}  // namespace zelto::agent
