// What a compaction gives its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

struct CompactionResult {
  // The summary with the lists of files read and modified appended.
  std::string summary;
  // The first message kept verbatim, in the list that was summarized (after
  // a leading compaction message).
  std::size_t first_kept_index = 0;
  // The context estimate of that list before any request.
  std::uint64_t tokens_before = 0;
  bool is_split_turn = false;
  // Of every request made.
  Usage usage;

  friend bool operator==(const CompactionResult&, const CompactionResult&) = default;
};

namespace compaction_outcome {

struct Compacted {
  CompactionResult result;
  friend bool operator==(const Compacted&, const Compacted&) = default;
};
// The cut keeps every message; no request was made.
struct NothingToCompact {
  friend bool operator==(const NothingToCompact&, const NothingToCompact&) = default;
};
struct Failed {
  std::string error;
  friend bool operator==(const Failed&, const Failed&) = default;
};

}  // namespace compaction_outcome

using CompactionOutcome =
    std::variant<compaction_outcome::Compacted, compaction_outcome::NothingToCompact, compaction_outcome::Failed>;

}  // namespace zelto::agent
