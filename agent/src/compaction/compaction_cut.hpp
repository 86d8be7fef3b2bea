// Where a conversation is cut for a compaction, and how the part to be
// summarized is split into pieces that fit one summary request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

struct CompactionCut {
  // The first message kept verbatim; every message before it is summarized.
  // 0 means nothing to summarize unless the turn is split.
  std::size_t first_kept_index = 0;
  // The user message that opens the turn the cut falls in; meaningful only
  // when is_split_turn.
  std::size_t turn_start_index = 0;
  // The first kept message is not a user message and a user message comes
  // before it: the turn's beginning (turn_start_index up to
  // first_kept_index) is summarized apart.
  bool is_split_turn = false;

  friend bool operator==(const CompactionCut&, const CompactionCut&) = default;
};

// Consecutive messages of a list: [start, start + length).
struct MessageChunk {
  std::size_t start = 0;
  std::size_t length = 0;

  friend bool operator==(const MessageChunk&, const MessageChunk&) = default;
};

// Every index whose message is not a tool result, ascending: a kept part
// never begins with a tool result, so a result stays with its call.
std::vector<std::size_t> valid_cut_indices(std::span<const AgentMessage> messages);

// Walks back from the end until the estimates reach `keep_recent_tokens`
// (equality stops the walk) and cuts at the first valid index at or after
// that message; with no such index, or when the walk never reaches the
// budget, at the first valid index. No valid index at all gives 0.
CompactionCut find_compaction_cut(std::span<const AgentMessage> messages, std::uint64_t keep_recent_tokens);

// Chunks that cover the list once, in order; never empty. A chunk closes
// before a message that would take its sum strictly over `limit`, but never
// before a tool result, so one large message forms a chunk of its own (with
// the results after it). An empty list or a limit of 0 gives one chunk.
std::vector<MessageChunk> chunk_messages_by_tokens(std::span<const AgentMessage> messages, std::uint64_t limit);

// The messages of a chunk of `messages`.
inline std::span<const AgentMessage> chunk_messages(std::span<const AgentMessage> messages, MessageChunk chunk) {
  return messages.subspan(chunk.start, chunk.length);
}

}  // namespace zelto::agent
