/*
 * Turns a byte offset into a line and column by scanning the text before it, and appends both to a
 * message to build an Error.
 */
#include "base/src/json/position.hpp"

#include <algorithm>
#include <string>

namespace zelto::json {

TextPosition position_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  TextPosition position;
  position.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  // In "ab\ncd" offset 4 finds the break at 2, so the line starts at 3 and the column is 2.
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  position.column = offset - line_start + 1;
  return position;
}

Error error_at(std::string_view message, std::string_view text, std::size_t offset) {
  TextPosition position = position_at(text, offset);
  std::string full(message);
  full += " at line ";
  full += std::to_string(position.line);
  full += " column ";
  full += std::to_string(position.column);
  return Error(std::move(full));
}

}  // namespace zelto::json
