/*
 * Measures and pads by decoded characters rather than bytes, so pad_right("é", 3) appends two
 * spaces although "é" already takes two bytes.
 */
#include "base/src/text/columns.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::text {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size(); offset += decode_utf8_at(text, offset).length) ++count;
  return count;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t count = char_count(text);
  if (count < width) padded.append(width - count, ' ');
  return padded;
}

}  // namespace zelto::text
