#include "agent/src/text/lossy_utf8.hpp"

#include "agent/src/text/utf8.hpp"

namespace zelto::text {
namespace {

// How many bytes of the ill-formed sequence at `offset` belong together:
// the lead byte and the continuation bytes that could still have made a
// well-formed sequence with it.
std::size_t ill_formed_length(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  std::size_t needed = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (; length <= needed && offset + length < text.size(); ++length) {
    const auto byte = static_cast<unsigned char>(text[offset + length]);
    if (length == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) break;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (c.valid) {
      shown.append(text.substr(offset, c.length));
      offset += c.length;
    } else {
      append_utf8(shown, replacement_character);
      offset += ill_formed_length(text, offset);
    }
  }
  return shown;
}

}  // namespace zelto::text
