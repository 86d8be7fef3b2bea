/*
 * Picks the places where a message list may be divided, for the cut and for the chunks. Both keep
 * a tool result from opening a part, and both compare sums of per-message estimates with a token
 * limit.
 */
#include "agent/src/compaction/compaction_cut.hpp"

#include "agent/src/compaction/saturating.hpp"
#include "agent/src/compaction/estimate.hpp"

namespace zelto::agent {

namespace {

bool is_tool_result(const AgentMessage& message) { return std::holds_alternative<ToolResultMessage>(message); }
bool is_user(const AgentMessage& message) { return std::holds_alternative<UserMessage>(message); }

}  // namespace

std::vector<std::size_t> valid_cut_indices(std::span<const AgentMessage> messages) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_tool_result(messages[i])) indices.push_back(i);
  }
  return indices;
}

// With estimates user 10, assistant 10, tool result 50, assistant 10 and a budget of 40, the walk
// sums 10, then 60 at index 2. That is a tool result, so the cut moves on to 3, and the turn is
// split with its start at 0.
CompactionCut find_compaction_cut(std::span<const AgentMessage> messages, std::uint64_t keep_recent_tokens) {
  // The first valid index at or after `from`, if any; no list of them is
  // built, since the walk usually stops close to the end.
  auto valid_from = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < messages.size(); ++i) {
      if (!is_tool_result(messages[i])) return i;
    }
    return std::nullopt;
  };
  const std::optional<std::size_t> first_valid = valid_from(0);
  if (!first_valid) return CompactionCut{};

  std::size_t cut = *first_valid;
  std::uint64_t sum = 0;
  for (std::size_t i = messages.size(); i-- > 0;) {
    sum = add_tokens(sum, estimate_message_tokens(messages[i]));
    if (sum >= keep_recent_tokens) {
      // If only tool results follow, no later index is valid and the cut drops back to the first
      // valid one.
      cut = valid_from(i).value_or(*first_valid);
      break;
    }
  }

  CompactionCut result{.first_kept_index = cut};
  if (is_user(messages[cut])) return result;
  // Stops at the nearest user message; if none comes before the cut, the turn is not marked as
  // split.
  for (std::size_t j = cut; j-- > 0;) {
    if (is_user(messages[j])) {
      result.turn_start_index = j;
      result.is_split_turn = true;
      break;
    }
  }
  return result;
}

std::vector<MessageChunk> chunk_messages_by_tokens(std::span<const AgentMessage> messages, std::uint64_t limit) {
  if (messages.empty() || limit == 0) return {MessageChunk{0, messages.size()}};
  std::vector<MessageChunk> chunks;
  std::size_t start = 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::uint64_t tokens = estimate_message_tokens(messages[i]);
    // i > start keeps a chunk from being empty. With a limit of 100, estimates 60, 40, 10 give {0,
    // 2} and {2, 1}, as exactly 100 still fits. Tool results can carry a chunk over the limit.
    if (i > start && add_tokens(sum, tokens) > limit && !is_tool_result(messages[i])) {
      chunks.push_back(MessageChunk{start, i - start});
      start = i;
      sum = 0;
    }
    sum = add_tokens(sum, tokens);
  }
  chunks.push_back(MessageChunk{start, messages.size() - start});
  return chunks;
}

}  // namespace zelto::agent
