// Exact-text replacement as the edit tool does it, on bytes: texts are
// matched and inserted as UTF-8 bytes, so a file that is not valid UTF-8 is
// edited byte-exactly outside the replaced regions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::tools {

struct EditSpec {
  std::string old_text;
  std::string new_text;
  friend bool operator==(const EditSpec&, const EditSpec&) = default;
};

// One matched edit: the byte range of its old text in the normalised text
// (end exclusive).
struct EditPlan {
  std::size_t start = 0;
  std::size_t end = 0;
  const EditSpec* edit = nullptr;
};

enum class LineEnding : std::uint8_t { lf, crlf };

// CRLF when "\r\n" occurs more often than line feeds without a carriage
// return before them; LF otherwise (also for a text without line breaks).
LineEnding detect_line_ending(std::string_view text);

// Every "\r\n" and then every remaining "\r" becomes "\n".
std::string normalize_line_endings(std::string_view text);

// Every "\n" becomes "\r\n".
std::string to_crlf(std::string_view text);

struct AppliedEdits {
  std::string text;
  std::uint64_t first_changed_line = 1;  // of the first edit, in the text before
};

// Applies every edit to `text` (already normalised) at once: each old text,
// normalised, must occur exactly once (non-overlapping occurrences counted
// from the left) and no two may overlap; new texts are inserted normalised.
// The first failing edit, in the given order, decides the message, which
// names `path` and quotes the old text as sent.
Result<AppliedEdits> apply_edits(std::string_view text, const std::vector<EditSpec>& edits, std::string_view path);

// Non-overlapping occurrences of a non-empty `needle`, from the left.
std::uint64_t count_occurrences(std::string_view haystack, std::string_view needle);

}  // namespace zelto::tools
