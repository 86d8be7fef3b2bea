#include "agent/src/messages/tool_id.hpp"

#include <array>
#include <cstddef>

#include "base/src/text/utf8.hpp"

namespace zelto::agent {

namespace {

constexpr std::size_t max_tool_id_chars = 64;

constexpr bool is_id_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// What each ASCII byte becomes; 0 for the bytes that start a longer
// character.
constexpr auto ascii_replacements = [] {
  std::array<char, 256> table{};
  for (unsigned byte = 0; byte < 0x80; ++byte) table[byte] = is_id_char(byte) ? static_cast<char>(byte) : '_';
  return table;
}();

}  // namespace

std::string sanitize_tool_id(std::string_view id) {
  // ASCII, the usual case, needs no decoding: one character per byte,
  // written in place.
  std::string out(id.size() < max_tool_id_chars ? id.size() : max_tool_id_chars, '\0');
  std::size_t count = 0;
  for (; count < out.size(); ++count) {
    const char replacement = ascii_replacements[static_cast<unsigned char>(id[count])];
    if (replacement == 0) break;
    out[count] = replacement;
  }
  if (count == out.size()) return out;
  out.resize(count);
  std::size_t offset = count;
  for (; count < max_tool_id_chars && offset < id.size(); ++count) {
    const text::Utf8Char c = text::decode_utf8_at(id, offset);
    out.push_back(c.valid && is_id_char(c.code_point) ? static_cast<char>(c.code_point) : '_');
    offset += c.length;
  }
  return out;
}

}  // namespace zelto::agent
