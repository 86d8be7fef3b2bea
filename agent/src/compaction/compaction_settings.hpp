// The bounds of one compaction of a conversation.
#pragma once

#include <cstdint>

namespace zelto::agent {

struct CompactionSettings {
  // Tokens kept free in the model's context window: a compaction is due when
  // the context estimate exceeds the window minus this (the callers decide
  // that). The summary requests take their output limits from it.
  std::uint64_t reserve_tokens = 16384;
  // The estimated size of the recent messages that stay verbatim.
  std::uint64_t keep_recent_tokens = 20000;
  // The largest estimated size of the history that one summary request
  // carries; 0 means no limit.
  std::uint64_t chunk_tokens = 0;
  // False turns compaction off; the callers check it.
  bool enabled = true;

  friend bool operator==(const CompactionSettings&, const CompactionSettings&) = default;
};

}  // namespace zelto::agent
