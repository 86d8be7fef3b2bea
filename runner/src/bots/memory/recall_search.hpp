// The recall search over a bot's memory: the daily logs, MEMORY.md and the
// topic notes. Ranking, limiting and showing the hits is the caller's work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/src/text/regex.hpp"
#include "runner/src/bots/memory/local_time.hpp"

namespace zelto::memory {

struct RecallHit {
  // Log entries: their day and time; memory lines: the date they begin with.
  std::optional<Timestamp> at;
  // "log 2024-05-06 14:30", "MEMORY.md" or "memory/{note file name}".
  std::string label;
  // Log entries: the text after the dot; memory lines: the trimmed line.
  std::string text;
  friend bool operator==(const RecallHit&, const RecallHit&) = default;
};

struct RecallQuery {
  // Matches a text when it finds a match anywhere in it (under the
  // pattern's match limit). Without one, only log entries are returned.
  const Regex* pattern = nullptr;
  // An entry with a known time outside [since, until] is left out.
  std::optional<Timestamp> since;
  std::optional<Timestamp> until;
};

// Log hits by day (oldest first) and line, then MEMORY.md's by line, then
// the notes' by name and line. Unreadable files count as empty.
std::vector<RecallHit> search_memory_for_recall(const std::filesystem::path& workspace, const RecallQuery& query);

}  // namespace zelto::memory
