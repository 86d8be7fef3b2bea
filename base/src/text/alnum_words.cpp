/*
 * Cuts text into lower-cased search words in one pass over its UTF-8 characters: each separator
 * closes the word before it, and the end of the text closes the last one.
 */
#include "base/src/text/alnum_words.hpp"

#include <unicode/uchar.h>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::text {

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const std::int8_t category = u_charType(code_point);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::vector<std::string> split_alnum_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  auto close_word = [&](std::size_t end) {
    // Empty pieces are dropped here: in "a, b" the comma closes "a" and moves start to 2, so the
    // space, also at 2, adds nothing.
    if (end > start) words.push_back(lower_full(text.substr(start, end - start)));
  };
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!c.valid || !is_alnum_char(c.code_point)) {
      close_word(offset);
      start = offset + c.length;
    }
    offset += c.length;
  }
  close_word(text.size());
  return words;
}

}  // namespace zelto::text
