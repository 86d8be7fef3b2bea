// The output lines of grep's matches, built while the files are searched:
// a match line as "{path}:{k}: {text}", a context line as
// "{path}-{k}- {text}", each text cut to 500 characters. Only what the
// listing's byte cut can show is kept, so a search with many matches or
// wide context costs no more than the cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {

inline constexpr std::size_t kGrepLineChars = 500;

// A line as it is shown: cut to kGrepLineChars, and whether it was cut.
struct ShownLine {
  std::string text;
  bool cut = false;
};
ShownLine shown_line(std::string_view line);

// Whether a line is longer than kGrepLineChars, without cutting it.
bool line_is_cut(std::string_view line);

class GrepListing {
 public:
  GrepListing() = default;
  explicit GrepListing(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Whether more lines can still change the text: once the text is past
  // max_bytes, the byte cut ends at or before its last line.
  bool wants_text() const { return text_.size() <= max_bytes_; }
  // Whether more lines can still change the text or the cut flag.
  bool wants_lines() const { return wants_text() || !lines_cut_; }

  // Appends line k of the file shown as `path` (a no-op once the text is
  // no longer wanted, but for the flag).
  void add(std::string_view path, std::uint64_t k, bool is_match, const ShownLine& line);
  // A line that is shown but whose text is not needed.
  void note(bool cut) { lines_cut_ = lines_cut_ || cut; }

  bool lines_cut() const { return lines_cut_; }
  const std::string& text() const { return text_; }
  std::string take_text() { return std::move(text_); }

 private:
  std::size_t max_bytes_ = kDefaultMaxBytes;
  std::string text_;
  bool lines_cut_ = false;
};

}  // namespace zelto::tools
