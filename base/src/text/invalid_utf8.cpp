/*
 * Copies a text character by character, putting U+FFFD in place of whatever does not decode.
 */
#include "base/src/text/invalid_utf8.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::text {

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // U+FFFD takes three bytes, so the text can grow; the spare 16 absorb a few replacements.
  out.reserve(text.size() + 16);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    if (c.valid) {
      out.append(text.substr(at, c.length));
    } else {
      append_utf8(out, replacement_character);
    }
    at += c.length;
  }
  return out;
}

}  // namespace zelto::text
