/*
 * Converts between UTF-8 bytes and code points and cuts text at character boundaries. Decoding
 * takes one character at a time and keeps no state: the caller moves its offset on by the returned
 * length, as utf8_prefix_length does, and truncate_chars cuts where that walk stops. An ill-formed
 * sequence is reported with length 1, so the walk still moves forward.
 */
#include "agent/src/text/utf8.hpp"

namespace zelto::text {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// `offset` must lie inside `text`, since the lead byte is read unchecked.
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  const std::size_t left = text.size() - offset;
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1, true};

  const Utf8Char invalid{replacement_character, 1, false};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4, which
  // keeps out overlong forms, surrogates and values above U+10FFFF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  // C0 and C1 could only start overlong forms, so they end up at `invalid` with stray continuation
  // bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return invalid;
  }
  // Has to precede the read of bytes[1], which a sequence cut short by the end of the text may not
  // have.
  if (left < length) return invalid;
  if (bytes[1] < second_low || bytes[1] > second_high) return invalid;
  // Each byte adds its low six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(bytes[i])) return invalid;
    code_point = (code_point << 6) | (bytes[i] & 0x3F);
  }
  return {code_point, length, true};
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// An ill-formed byte counts as one character, and a `count` beyond the text gives its whole size.
std::size_t utf8_prefix_length(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
    offset += decode_utf8_at(text, offset).length;
  }
  return offset;
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, utf8_prefix_length(text, count)));
}

}  // namespace zelto::text
