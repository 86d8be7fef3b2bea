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

#include "agent/src/tools/refused_paths.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/result.hpp"
#include "base/src/text/regex.hpp"

namespace zelto::tools {

// A file with a zero byte among its first this many bytes is binary.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

// A file with at least one match, kept with its lines.
struct SearchedFile {
  std::string display_path;  // relative to a folder root, or the root file's own name; lossy UTF-8
  std::string text;          // lossy UTF-8, CR LF and lone CR made LF
  std::vector<std::size_t> line_ends;  // where each line ends in `text`

  std::size_t line_count() const { return line_ends.size(); }
  // Line k, counted from 1.
  std::string_view line(std::size_t k) const;
};

struct GrepMatch {
  std::size_t file = 0;   // into GrepFound::files
  std::uint64_t line = 0;  // counted from 1
};

struct GrepFound {
  std::vector<GrepMatch> matches;
  bool limit_reached = false;
  std::vector<SearchedFile> files;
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
  // Files a folder search skips without a word.
  SharedRefusedPaths refused;
};

// The needle of a pattern: the pattern itself when it is literal or holds no
// regex syntax, unless case is ignored.
std::optional<std::string> grep_needle(std::string_view pattern, bool literal, bool caseless);

// Searches each file line by line: unreadable files and files with a zero
// byte among their first kBinaryProbeBytes are passed over, a text ending
// with "\n" has no empty line after it. Stops at the limit-th match, even
// inside a file. Fails with "Invalid glob: {error}" or "Operation aborted"
// (polled before each file).
Result<GrepFound> grep_search(const GrepQuery& query, const CancellationToken& cancel);

}  // namespace zelto::tools
