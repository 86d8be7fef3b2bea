#include "agent/src/messages/tool_id.hpp"

#include <cstddef>

#include "base/src/text/utf8.hpp"

namespace zelto::agent {

namespace {

constexpr std::size_t max_tool_id_chars = 64;

bool is_id_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string sanitize_tool_id(std::string_view id) {
  std::string out;
  out.reserve(id.size() < max_tool_id_chars ? id.size() : max_tool_id_chars);
  std::size_t offset = 0;
  for (std::size_t count = 0; count < max_tool_id_chars && offset < id.size(); ++count) {
    const auto byte = static_cast<unsigned char>(id[offset]);
    if (byte < 0x80) {  // ASCII needs no decoding
      out.push_back(is_id_char(byte) ? static_cast<char>(byte) : '_');
      ++offset;
      continue;
    }
    const text::Utf8Char c = text::decode_utf8_at(id, offset);
    out.push_back(c.valid && is_id_char(c.code_point) ? static_cast<char>(c.code_point) : '_');
    offset += c.length;
  }
  return out;
}

}  // namespace zelto::agent
