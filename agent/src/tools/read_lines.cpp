/*
 * Splits a byte stream into lines, keeping the decoded text of the selected range and counting the
 * rest. feed accepts chunks cut anywhere: take opens or extends the current line and end_line
 * closes it. finish must follow the last feed, once, to close the final line. Past the keep limit,
 * bytes are decoded for their count alone, so head_cut can still report totals for the whole
 * selection.
 */
#include "agent/src/tools/read_lines.hpp"

#include <cstring>

namespace zelto::tools {

ReadLineSelector::ReadLineSelector(std::uint64_t first, std::optional<std::uint64_t> limit, std::size_t kept_bytes)
    : first_(first), limit_(limit), kept_limit_(kept_bytes) {}

bool ReadLineSelector::in_selection() const {
  // Subtracting keeps a huge limit from overflowing, as first_ + limit could.
  return newlines_ >= first_ && (!limit_ || newlines_ - first_ < *limit_);
}

void ReadLineSelector::take(std::string_view piece) {
  if (!line_open_) {
    line_open_ = true;
    line_decoder_ = Utf8LossyDecoder();
    // The separator is counted even when not kept, so joined_bytes_ describes the whole text.
    if (selected_ > 0) {
      ++joined_bytes_;
      if (kept_.size() < kept_limit_) kept_ += '\n';
    }
  }
  if (piece.empty()) return;
  // Tested once per piece, so kept_ may run past the limit but is not cut inside a piece.
  if (kept_.size() < kept_limit_) {
    line_decoder_.decode(piece, kept_);
  } else {
    line_decoder_.count(piece);
  }
}

void ReadLineSelector::end_line() {
  if (kept_.size() < kept_limit_) {
    line_decoder_.finish(kept_);
  } else {
    line_decoder_.finish_count();
  }
  const std::uint64_t length = line_decoder_.decoded_bytes();
  if (selected_ == 0) first_line_bytes_ = length;
  joined_bytes_ += length;
  last_line_empty_ = length == 0;
  ++selected_;
  line_open_ = false;
}

void ReadLineSelector::feed(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    const bool selected = in_selection();
    if (!selected && newlines_ >= first_) {
      // Past the selection: only the line count is left to learn.
      while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr) {
        ++newlines_;
        ++at;
      }
      return;
    }
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (selected) take(std::string_view(at, static_cast<std::size_t>((newline != nullptr ? newline : end) - at)));
    if (newline == nullptr) return;
    if (selected) end_line();
    ++newlines_;
    at = newline + 1;
  }
}

void ReadLineSelector::finish() {
  // The text after the last line feed is a line too, empty or not.
  if (!in_selection()) return;
  // Opens an empty line when nothing followed the last line feed: "a\n" gives "a" and "".
  take({});
  end_line();
}

TruncationResult ReadLineSelector::head_cut(TruncationOptions options) const {
  TruncationResult cut = truncate_head(kept_, options);
  cut.total_lines = joined_line_count();
  cut.total_bytes = joined_bytes_;
  if (!kept_whole()) cut.truncated = true;
  return cut;
}

std::uint64_t ReadLineSelector::joined_line_count() const {
  // Also keeps selected_ - 1 from wrapping when nothing was selected.
  if (joined_bytes_ == 0) return 0;
  const std::uint64_t separators = selected_ - 1;
  const bool ends_with_newline = selected_ >= 2 && last_line_empty_;
  return ends_with_newline ? separators : separators + 1;
}

}  // namespace zelto::tools
