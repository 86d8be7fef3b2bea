// The search job of the grep tool, run on the blocking pool: the files to
// search, their lines and the matches, in the order found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/tools/grep_window.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/result.hpp"
#include "base/src/text/regex.hpp"

namespace zelto::tools {

// What a search found: the number of matches and the output lines of the
// first of them, as far as the listing's byte cut can show them.
struct GrepFound {
  std::uint64_t match_count = 0;
  bool limit_reached = false;
  bool lines_cut = false;  // a shown line was cut to kGrepLineChars
  std::string text;        // the output lines joined by "\n"
};

struct GrepQuery {
  std::filesystem::path root;
  bool root_is_folder = false;
  std::optional<std::string> glob;  // folder searches only
  Regex regex;
  // A text every match holds (a plain pattern that folds no case): lines
  // without it are not tried.
  std::optional<std::string> needle;
  std::uint64_t limit = 1;
  std::uint64_t context = 0;  // lines shown before and after each match
  // Files are read in windows of this many bytes.
  std::size_t window_bytes = kGrepWindowBytes;
  // Files a folder search skips without a word.
  SharedRefusedPaths refused;
};

// The needle of a pattern: the pattern itself when it is literal or holds no
// regex syntax, unless case is ignored.
std::optional<std::string> grep_needle(std::string_view pattern, bool literal, bool caseless);

// Searches each file line by line, window by window: unreadable files and
// files with a zero byte among their first kBinaryProbeBytes are passed
// over; the text is lossy UTF-8 with CR LF and lone CR made LF, and a text
// ending with "\n" has no empty line after it. A line longer than the
// window is shown by its first window of bytes, and matched by them, or
// over its whole length when the pattern is a plain literal. Stops matching
// at the limit-th match, even inside a file (reading on only for the
// context lines after it). Fails with "Invalid glob: {error}" or "Operation
// aborted" (polled before each file).
Result<GrepFound> grep_search(const GrepQuery& query, const CancellationToken& cancel);

}  // namespace zelto::tools
