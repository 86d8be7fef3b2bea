/*
 * Decodes, encodes and cuts UTF-8 text by whole characters. Decoding the character at an offset is
 * the base step: both prefix functions walk from the start by adding the length it reports, and
 * the truncating functions copy the prefix so measured. An invalid byte is reported with length 1,
 * so these walks still advance on malformed input and reach the end.
 */
#include "base/src/text/utf8.hpp"

#include "base/src/json/utf8.hpp"

namespace zelto::text {

Utf8Char decode_utf8_at(std::string_view text, std::size_t offset) {
  const char* p = text.data() + offset;
  const auto lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) return {lead, 1, true};
  const json::utf8::Sequence sequence = json::utf8::check_sequence(p, text.data() + text.size());
  if (sequence.length == 0) return {replacement_character, 1, false};
  // The lead byte keeps 5, 4 or 3 bits for sequences of 2, 3 or 4 bytes.
  char32_t code_point = lead & (0x7F >> sequence.length);
  // Each continuation byte adds its low six bits: for C3 A9 the lead leaves 3, and 3 << 6 | 0x29
  // gives 0xE9, which is U+00E9.
  for (std::size_t i = 1; i < sequence.length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  }
  return {code_point, sequence.length, true};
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

std::size_t utf8_prefix_length(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
    offset += decode_utf8_at(text, offset).length;
  }
  return offset;
}

std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + decode_utf8_at(text, end).length;
    // A character that would cross the limit is left out whole: "aé" takes 1 + 2 bytes, so a limit
    // of 2 keeps just "a".
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string truncate_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, utf8_prefix_length(text, count)));
}

std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t count) {
  const std::size_t kept = utf8_prefix_length(text, count);
  std::string cut(text.substr(0, kept));
  // The ellipsis comes on top of the kept characters, so a cut text holds `count` + 1 of them.
  if (kept < text.size()) cut += "…";
  return cut;
}

}  // namespace zelto::text
