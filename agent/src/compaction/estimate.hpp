// A quick, provider-independent guess of the tokens a message takes in a
// model's context: the UTF-8 bytes of its text-like content divided by
// four, rounded up.
#pragma once

#include <cstdint>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// What one image part weighs, in bytes of the estimate (1200 tokens).
inline constexpr std::uint64_t image_estimate_bytes = 4800;

// n / 4, rounded up.
constexpr std::uint64_t tokens_of_bytes(std::uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0); }

// Counts text and thinking bytes (not signatures), a tool call's name plus
// its arguments as compact JSON, server blocks and custom data as compact
// JSON, and image_estimate_bytes per image. Nothing else of a message
// counts: not roles, ids, tool names of results, flags, details, usage,
// model or timestamps.
std::uint64_t estimate_message_tokens(const AgentMessage& message);

}  // namespace zelto::agent
