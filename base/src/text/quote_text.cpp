/*
 * Spells out the characters that would not show. quote_text and escape_unprintable share
 * append_escaped, which walks the text once and copies or escapes each character;
 * is_printable_text walks the same way but stops at the first one that is invalid or does not
 * print.
 */
#include "base/src/text/quote_text.hpp"

#include <cstdint>

#include "base/src/text/printable.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::text {
namespace {

void append_hex_escape(std::string& out, char kind, std::uint32_t number) {
  static constexpr char digits[] = "0123456789abcdef";
  // Eight hex digits hold any 32-bit number. They are produced lowest first and written out
  // backwards: 0x1b yields b, then 1, and comes out as 1b.
  char reversed[8];
  int count = 0;
  do {
    reversed[count++] = digits[number % 16];
    number /= 16;
  } while (number != 0);
  out += '\\';
  out += kind;
  out += '{';
  while (count > 0) out += reversed[--count];
  out += '}';
}

// Without quote_marks a backslash is copied as it is, so a line feed and a typed backslash
// followed by n look alike: that form is for display, not for reading back.
void append_escaped(std::string& out, std::string_view text, bool quote_marks) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!c.valid) {
      append_hex_escape(out, 'x', static_cast<unsigned char>(text[offset]));
    } else if (quote_marks && (c.code_point == U'"' || c.code_point == U'\\')) {
      out += '\\';
      out += static_cast<char>(c.code_point);
    } else if (c.code_point == U'\n') {
      out += "\\n";
    } else if (c.code_point == U'\t') {
      out += "\\t";
    } else if (c.code_point == U'\r') {
      out += "\\r";
    } else if (c.code_point == 0) {
      out += "\\0";
    } else if (is_printable(c.code_point)) {
      out.append(text.substr(offset, c.length));
    } else {
      append_hex_escape(out, 'u', static_cast<std::uint32_t>(c.code_point));
    }
    offset += c.length;
  }
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string escape_unprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

bool is_printable_text(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Char c = decode_utf8_at(text, offset);
    if (!c.valid || !is_printable(c.code_point)) return false;
    offset += c.length;
  }
  return true;
}

}  // namespace zelto::text
