/*
 * Copies a JSON text in one forward pass whose only state is whether the scan is inside a string.
 * Bytes outside strings pass through unchanged; inside, existing escapes are kept and each decoded
 * character is either copied or escaped.
 */
#include "base/src/json/printable_json.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/src/text/printable.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::json {
namespace {

void append_unit(std::string& out, std::uint32_t unit) { out += fmt::format("\\u{:04x}", unit); }

void append_escape(std::string& out, char32_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  if (code < 0x10000) {
    append_unit(out, code);
    return;
  }
  const std::uint32_t rest = code - 0x10000;
  append_unit(out, 0xD800 + (rest >> 10));
  append_unit(out, 0xDC00 + (rest & 0x3FF));
}

}  // namespace

std::string printable_json(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  std::size_t offset = 0;
  while (offset < json_text.size()) {
    const char byte = json_text[offset];
    if (!in_string) {
      in_string = byte == '"';
      out += byte;
      ++offset;
      continue;
    }
    // Both bytes go together, so the quote in \" does not end the string.
    if (byte == '\\' && offset + 1 < json_text.size()) {
      out.append(json_text.substr(offset, 2));
      offset += 2;
      continue;
    }
    if (byte == '"') {
      in_string = false;
      out += byte;
      ++offset;
      continue;
    }
    const text::Utf8Char c = text::decode_utf8_at(json_text, offset);
    // Skipping a single byte lets decoding pick up again at the very next one.
    if (!c.valid) {
      out += "\\ufffd";
      ++offset;
      continue;
    }
    if (text::is_printable(c.code_point)) {
      out.append(json_text.substr(offset, c.length));
    } else {
      append_escape(out, c.code_point);
    }
    offset += c.length;
  }
  return out;
}

}  // namespace zelto::json
