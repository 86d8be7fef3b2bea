// A forgiving JSON reader for text that was cut off or is slightly broken
// (tool-call arguments of a stream that ended early, a missing comma): it
// walks the text character by character and keeps whatever it has read
// when the text ends early or goes wrong inside a string, array or object.
//
// Only numbers, literals, a value that starts with any other character and
// an empty input fail; strings, arrays and objects end with what was read.
// Nesting is read to 127 levels, as the strict parser does; a deeper
// opening bracket fails like any bad value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::agent {

// The input as a sequence of characters (Unicode scalar values) and a
// position. Positions are kept as byte offsets of character starts; a byte
// that is not valid UTF-8 reads as one character U+FFFD.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text, std::size_t offset = 0)
      : text_(text), offset_(offset < text.size() ? offset : text.size()) {}

  bool at_end() const { return offset_ >= text_.size(); }
  std::size_t offset() const { return offset_; }
  std::string_view text() const { return text_; }
  std::string_view rest() const { return text_.substr(offset_); }

  void move_to(std::size_t offset) { offset_ = offset < text_.size() ? offset : text_.size(); }
  void move_to_end() { offset_ = text_.size(); }
  void skip_white_space();

 private:
  std::string_view text_;
  std::size_t offset_;
};

// Reads one value at the position (no white space skipped before it);
// nothing on failure, which leaves the position where the failing value
// started unless the rules of the containers move it to the end.
std::optional<json::Value> parse_lenient_value(CharCursor& cursor);

// Reads a string whose opening quote is at the position; never fails.
std::string parse_lenient_string(CharCursor& cursor);

// Reads `word` (true, false or null) and gives `value`; nothing when the
// characters there do not spell it. A word cut off by the end of the input
// moves the position to the end.
std::optional<json::Value> parse_lenient_literal(CharCursor& cursor, std::string_view word,
                                                 const json::Value& value);

// Skips leading white space, reads one value and ignores what follows.
std::optional<json::Value> parse_lenient_json(std::string_view text);

}  // namespace zelto::agent
