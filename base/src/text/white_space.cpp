/*
 * Skips, splits and trims Unicode white space, handing back offsets into the caller's text or
 * views of it, so that text must outlive the views. Splitting and trimming the front share the
 * forward skip; the back needs its own walk, because UTF-8 decodes from the lead byte.
 */
#include "base/src/text/white_space.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::text {

std::size_t skip_unicode_white_space(std::string_view text, std::size_t offset) {
  while (offset < text.size()) {
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {  // ASCII needs no decoding
      if (!is_unicode_white_space(byte)) break;
      ++offset;
      continue;
    }
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!c.valid || !is_unicode_white_space(c.code_point)) break;
    offset += c.length;
  }
  return offset;
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t offset = skip_unicode_white_space(text, 0);
  while (offset < text.size()) {
    std::size_t end = offset;
    while (end < text.size()) {
      const Utf8Char c = decode_utf8_at(text, end);
      if (c.valid && is_unicode_white_space(c.code_point)) break;
      end += c.length;
    }
    // A word is never empty: the skip stopped at something other than white space, so the inner
    // loop took at least that.
    words.push_back(text.substr(offset, end - offset));
    offset = skip_unicode_white_space(text, end);
  }
  return words;
}

std::string_view trim_unicode(std::string_view text) {
  text.remove_prefix(skip_unicode_white_space(text, 0));
  // Walk back over whole characters: find each character's lead byte, check
  // that it decodes to exactly the bytes up to the current end.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char c = decode_utf8_at(text, start);
    // The length check keeps stray bytes: in E2 80 80 80 the walk back reaches E2, which decodes
    // to 3 bytes, not 4, so nothing is trimmed.
    if (!c.valid || start + c.length != end || !is_unicode_white_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace zelto::text
