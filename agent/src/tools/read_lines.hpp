// The read tool's own line model, applied to a file streamed chunk by
// chunk, so reading any part of a file of any size takes memory bounded by
// the output limits.
//
// read's model differs on purpose from count_lines of the output cut: every
// "\n" ends a line and whatever follows the last one is one more line, so a
// file ending with "\n" has an empty last line and an empty file has one
// empty line. The model tells the user "of 2501" for 2500 lines and a final
// line feed; do not merge the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/tools/truncate.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {

// Selects lines [first, first + limit) of a file in read's model, decoded as
// UTF-8 with U+FFFD for invalid sequences, joined with "\n".
class ReadLineSelector {
 public:
  // Keeps at least this many bytes of the joined text (or all of it): enough
  // for a head cut at `max_bytes` to come out as it would from the whole.
  ReadLineSelector(std::uint64_t first, std::optional<std::uint64_t> limit, std::size_t kept_bytes);

  void feed(std::string_view bytes);
  void finish();

  // The number of lines in read's model (after finish()).
  std::uint64_t total_lines() const { return newlines_ + 1; }
  std::uint64_t selected_lines() const { return selected_; }

  // The joined selected text, whole or its first kept_bytes bytes or more.
  const std::string& kept_text() const { return kept_; }
  bool kept_whole() const { return kept_.size() == joined_bytes_; }

  // Of the whole joined text: its length and its line count as count_lines
  // counts them.
  std::uint64_t joined_bytes() const { return joined_bytes_; }
  std::uint64_t joined_line_count() const;

  // The decoded length of the first selected line.
  std::uint64_t first_line_bytes() const { return first_line_bytes_; }

  // truncate_head of the whole joined text, made from the kept part; the
  // selector must have kept at least max_bytes + 2 bytes: that many decide
  // every kept line and every flag as the whole text would.
  TruncationResult head_cut(TruncationOptions options = {}) const;

 private:
  bool in_selection() const;
  void take(std::string_view piece);
  void end_line();

  std::uint64_t first_;
  std::optional<std::uint64_t> limit_;
  std::size_t kept_limit_;

  std::uint64_t newlines_ = 0;  // lines ended so far = the current line's index
  bool line_open_ = false;      // the current line was started (it is selected)
  Utf8LossyDecoder line_decoder_;
  std::uint64_t selected_ = 0;
  std::string kept_;
  std::uint64_t joined_bytes_ = 0;
  std::uint64_t first_line_bytes_ = 0;
  bool last_line_empty_ = false;
};

}  // namespace zelto::tools
