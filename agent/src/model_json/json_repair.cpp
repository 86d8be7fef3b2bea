/*
 * Parses JSON strictly and, when that fails, rewrites the contents of its string literals and
 * parses once more. The rewrite is a single pass that tracks whether it is inside a literal and
 * copies runs of ordinary bytes whole. At a backslash, is_simple_escape and is_unicode_escape_at
 * judge the form of the escape, and unicode_escape_length then tells whether it names a character.
 */
#include "agent/src/model_json/json_repair.hpp"

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/src/json/parse.hpp"
#include "base/src/json/utf8.hpp"

namespace zelto::agent {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The two-character escape of a control character, or 0 when it has none.
char short_escape(unsigned char c) {
  switch (c) {
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    default: return 0;
  }
}

bool is_simple_escape(char c) {
  switch (c) {
    case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
      return true;
    default:
      return false;
  }
}

bool is_unicode_escape_at(std::string_view text, std::size_t backslash) {
  // `backslash` must lie inside `text`, or the subtraction wraps. The length test comes first so
  // that no byte past the end is read.
  if (text.size() - backslash < 6 || text[backslash + 1] != 'u') return false;
  for (std::size_t i = backslash + 2; i < backslash + 6; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

// The value of the \u escape that is known to start at `backslash`.
unsigned escape_value(std::string_view text, std::size_t backslash) {
  unsigned value = 0;
  for (std::size_t i = backslash + 2; i < backslash + 6; ++i) {
    const char c = text[i];
    const unsigned digit = c <= '9' ? unsigned(c - '0') : (c | 0x20) <= 'f' ? unsigned((c | 0x20) - 'a' + 10) : 0;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned value) { return value >= 0xD800 && value <= 0xDBFF; }
bool is_low_surrogate(unsigned value) { return value >= 0xDC00 && value <= 0xDFFF; }

// How many bytes of the \u escape at `backslash` form a character: 6, or
// 12 for a surrogate pair; 0 for a surrogate without its partner, which
// names no character.
std::size_t unicode_escape_length(std::string_view text, std::size_t backslash) {
  const unsigned value = escape_value(text, backslash);
  if (is_low_surrogate(value)) return 0;
  if (!is_high_surrogate(value)) return 6;
  const std::size_t next = backslash + 6;
  if (next < text.size() && text[next] == '\\' && is_unicode_escape_at(text, next) &&
      is_low_surrogate(escape_value(text, next)))
    return 12;
  return 0;
}

}  // namespace

std::string escape_control_characters_in_strings(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Escapes lengthen the text, a raw newline by one byte and 0x01 by five, so some room is added
  // up front.
  out.reserve(text.size() + text.size() / 16 + 8);
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need no attention in one go.
    const std::size_t run_start = i;
    const char* const end = text.data() + text.size();
    if (in_string) {
      const char* p = text.data() + i;
      // Bytes above 0x7F stop the scanner too; they are copied like the rest.
      do {
        p = json::utf8::find_string_special(p, end);
      } while (p != end && static_cast<unsigned char>(*p) > 0x7F && ++p != end);
      i = static_cast<std::size_t>(p - text.data());
    } else {
      // Outside a literal only a quote ends the run, so the backslash and control character
      // branches below are reached only inside one.
      const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
      i = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - text.data()) : text.size();
    }
    out.append(text.substr(run_start, i - run_start));
    if (i == text.size()) break;

    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      out.push_back(c);
      ++i;
    } else if (c == '\\') {
      if (i + 1 < text.size() && is_simple_escape(text[i + 1])) {
        out.append(text.substr(i, 2));
        i += 2;
      } else if (is_unicode_escape_at(text, i)) {
        const std::size_t length = unicode_escape_length(text, i);
        out.append(length == 0 ? std::string_view("\\ufffd") : text.substr(i, length));
        i += length == 0 ? 6 : length;
      } else {
        out.append("\\\\");
        ++i;
      }
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('\\');
      if (const char escape = short_escape(byte)) {
        out.push_back(escape);
      } else {
        out.append("u00");
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
      }
      ++i;
    }
  }
  return out;
}

Result<json::Value> parse_json_repaired(std::string_view text) {
  Result<json::Value> strict = json::parse(text);
  if (strict.ok()) return strict;
  const std::string repaired = escape_control_characters_in_strings(text);
  // The same text would only fail again, so the first error is returned without a second parse.
  if (repaired == text) return strict;
  return json::parse(repaired);
}

}  // namespace zelto::agent
