/*
 * Sizes a conversation by combining what a provider counted with a guess for the rest. One forward
 * pass finds the last reply whose usage still describes the messages before it; only the messages
 * after that reply are then estimated, and the two counts are added without wrapping. When no
 * reply qualifies, the whole list is estimated.
 */
#include "agent/src/compaction/context_estimate.hpp"

#include <algorithm>

#include "agent/src/compaction/saturating.hpp"
#include "agent/src/compaction/estimate.hpp"

namespace zelto::agent {

namespace {

TimestampMs timestamp_of(const AgentMessage& message) {
  return std::visit([](const auto& m) { return m.timestamp; }, message);
}

}  // namespace

std::uint64_t reported_usage_tokens(const Usage& usage) {
  if (usage.total_tokens != 0) return usage.total_tokens;
  return add_tokens(add_tokens(usage.input, usage.output), add_tokens(usage.cache_read, usage.cache_write));
}

std::uint64_t estimate_messages_tokens(std::span<const AgentMessage> messages) {
  std::uint64_t sum = 0;
  for (const AgentMessage& message : messages) sum = add_tokens(sum, estimate_message_tokens(message));
  return sum;
}

ContextEstimate estimate_context_tokens(std::span<const AgentMessage> messages) {
  std::optional<std::size_t> counted;
  std::uint64_t counted_tokens = 0;
  TimestampMs latest_before = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (const auto* reply = std::get_if<AssistantMessage>(&messages[i])) {
      const std::uint64_t tokens = reported_usage_tokens(reply->usage);
      // A reply older than something before it was counted against a different context: after
      // timestamps 10 and 50, a reply at 20 is skipped, while one at 50 counts.
      if (reply->timestamp >= latest_before && !is_failed(reply->stop_reason) && tokens != 0) {
        counted = i;
        counted_tokens = tokens;
      }
    }
    latest_before = std::max(latest_before, timestamp_of(messages[i]));
  }

  ContextEstimate estimate;
  if (!counted) {
    estimate.trailing_tokens = estimate_messages_tokens(messages);
    estimate.tokens = estimate.trailing_tokens;
    return estimate;
  }
  estimate.usage_tokens = counted_tokens;
  // The reply's own output is part of its usage, so the estimate starts one past it: usage 1000
  // and a 10-byte text after it give 1003.
  estimate.trailing_tokens = estimate_messages_tokens(messages.subspan(*counted + 1));
  estimate.tokens = add_tokens(counted_tokens, estimate.trailing_tokens);
  estimate.last_usage_index = counted;
  return estimate;
}

}  // namespace zelto::agent
