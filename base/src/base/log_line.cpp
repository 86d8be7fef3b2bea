/*
 * Builds the text of one log line and turns field values into text. The line is put together from
 * left to right in one string: time, padded level, message, then the fields. The message and each
 * value pass through the optional filter and then through escaping, while field names are only
 * escaped. The colour sequences are added directly, since escaping would turn them into visible
 * text.
 */
#include "base/src/base/log_line.hpp"

#include <array>
#include <charconv>

#include "base/src/text/utf8.hpp"

namespace zelto::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

// `prefix` and the byte in two lower-case hexadecimal digits.
void append_hex_byte(std::string& out, std::string_view prefix, unsigned char byte) {
  constexpr char digits[] = "0123456789abcdef";
  out += prefix;
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// C0 and DEL as escapes, and also what a terminal could take for a C1
// control: a byte outside well-formed UTF-8 (a lone 0x9b is CSI to an
// eight-bit terminal) and the code points U+0080 to U+009F.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char c = text[offset];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const text::Utf8Char decoded = text::decode_utf8_at(text, offset);
      // Only the one bad byte is escaped; decoding tries again at the next, so valid text after it
      // is kept.
      if (!decoded.valid) {
        append_hex_byte(out, "\\x", byte);
        ++offset;
      } else if (decoded.code_point <= 0x9f) {
        append_hex_byte(out, "\\u00", static_cast<unsigned char>(decoded.code_point));
        offset += decoded.length;
      } else {
        out.append(text.substr(offset, decoded.length));
        offset += decoded.length;
      }
      continue;
    }
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      append_hex_byte(out, "\\x", byte);
    }
    ++offset;
  }
}

template <class Number>
void append_number(std::string& out, Number value) {
  // The longest results fit in 32 characters (20 for an integer, 24 for a double in its shortest
  // form), so the error code of to_chars needs no check.
  std::array<char, 32> text;
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  out.append(text.data(), end);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "ERROR";
}

void append_value(std::string& out, std::string_view value) { out += value; }
void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_value(std::string& out, std::int64_t value) { append_number(out, value); }
void append_value(std::string& out, std::uint64_t value) { append_number(out, value); }
void append_value(std::string& out, double value) { append_number(out, value); }
void append_value(std::string& out, const Error& value) { out += value.full_text(); }
void append_value(std::string& out, const std::error_code& value) { out += value.message(); }

std::string format_log_line(WallTime time, Level level, std::string_view message, std::span<const Field> fields,
                            bool colour, const TextFilter& filter) {
  // Each text is filtered whole and before it is escaped, so that a secret
  // spanning lines is still seen as one.
  auto append_filtered = [&filter](std::string& line, std::string_view text) {
    // An empty std::function throws when called, so it is tested first.
    if (filter) {
      append_escaped(line, filter(text));
    } else {
      append_escaped(line, text);
    }
  };
  std::string value;
  std::string line;
  line.reserve(64 + message.size() + 24 * fields.size());
  if (colour) line += dim;
  line += rfc3339_micros(time);
  if (colour) line += reset;
  line += ' ';
  if (colour) line += level_colour(level);
  const auto name = level_name(level);
  // Names have four or five characters, so the subtraction cannot wrap; INFO gets one space in
  // front.
  line.append(5 - name.size(), ' ');
  line += name;
  if (colour) line += reset;
  if (!message.empty()) {
    line += ' ';
    append_filtered(line, message);
  }
  for (const auto& field : fields) {
    line += ' ';
    if (colour) line += italic;
    append_escaped(line, field.name);
    // The reset ends the italic before the dimmed '=' starts, since terminal attributes add up.
    if (colour) (line += reset) += dim;
    line += '=';
    if (colour) line += reset;
    // One buffer serves all the fields, so it must be emptied or a field would repeat the values
    // before it.
    value.clear();
    field.value.append_to(value);
    append_filtered(line, value);
  }
  return line;
}

}  // namespace zelto::log
