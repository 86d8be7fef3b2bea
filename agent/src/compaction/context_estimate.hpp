// How large a conversation is in a model's context: the usage the provider
// reported for the latest reply that can be trusted, plus an estimate of
// everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

struct ContextEstimate {
  std::uint64_t tokens = 0;           // usage_tokens + trailing_tokens
  std::uint64_t usage_tokens = 0;     // of the counted reply; 0 when none counts
  std::uint64_t trailing_tokens = 0;  // estimate of the messages after it (of all when none counts)
  std::optional<std::size_t> last_usage_index;  // the counted reply

  friend bool operator==(const ContextEstimate&, const ContextEstimate&) = default;
};

// The tokens a reply's usage reports: the total when it is not 0, else the
// sum of input, output, cache-read and cache-write.
std::uint64_t reported_usage_tokens(const Usage& usage);

// The sum of estimate_message_tokens over the messages (saturating).
std::uint64_t estimate_messages_tokens(std::span<const AgentMessage> messages);

// The counted reply is the last assistant message that is not older than any
// message before it (so a reply placed after a newer compaction message does
// not count), did not fail or get aborted, and reports non-zero usage.
// Never fails; an empty list gives zeros.
ContextEstimate estimate_context_tokens(std::span<const AgentMessage> messages);

}  // namespace zelto::agent
