/*
 * Appends JSON scalars and hex digits to a string that the caller owns. Text is scanned for the
 * bytes that need care, and the stretch between two of them is copied in one piece; ill-formed
 * UTF-8 becomes the replacement character instead of an error. Finite floats get a form that has a
 * decimal point or an exponent, so their text can be told from that of an integer.
 */
#include "agent/src/json/scalar_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "agent/src/json/utf8.hpp"

namespace zelto::json {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr char hex_digits[] = "0123456789abcdef";

// The escape of a byte below 0x20, `"` or `\`.
std::string_view escape_of(unsigned char c, char (&buffer)[6]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default:
      std::memcpy(buffer, "\\u00", 4);
      buffer[4] = hex_digits[c >> 4];
      buffer[5] = hex_digits[c & 0xF];
      return std::string_view(buffer, 6);
  }
}

// Skips well-formed multi-byte sequences from `p`; stops at an ASCII byte,
// the end, or an ill-formed sequence (returned in `bad`).
const char* skip_valid_sequences(const char* p, const char* end, utf8::Sequence& bad) {
  while (p != end && static_cast<unsigned char>(*p) > 0x7F) {
    utf8::Sequence sequence = utf8::check_sequence(p, end);
    if (sequence.length == 0) {
      bad = sequence;
      return p;
    }
    p += sequence.length;
  }
  // A non-zero length tells the callers that no ill-formed sequence was met.
  bad = {1, 0};
  return p;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;  // start of the bytes copied unchanged
  while (true) {
    p = utf8::find_string_special(p, end);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c > 0x7F) {
      utf8::Sequence bad;
      p = skip_valid_sequences(p, end, bad);
      if (bad.length == 0) {
        out.append(run, p);
        out.append(replacement_character);
        p += bad.ill_formed_length();
        run = p;
      }
      // Valid sequences stay in the current run, which is copied later together with the bytes
      // around them.
      continue;
    }
    out.append(run, p);
    char buffer[6];
    out.append(escape_of(c, buffer));
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_repaired_utf8(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (true) {
    p = utf8::find_non_ascii(p, end);
    if (p == end) break;
    utf8::Sequence bad;
    p = skip_valid_sequences(p, end, bad);
    if (bad.length == 0) {
      out.append(run, p);
      out.append(replacement_character);
      p += bad.ill_formed_length();
      run = p;
    }
  }
  out.append(run, end);
}

bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    p = utf8::find_non_ascii(p, end);
    if (p == end) return true;
    utf8::Sequence bad;
    p = skip_valid_sequences(p, end, bad);
    if (bad.length == 0) return false;
  }
}

void write_unsigned(std::string& out, std::uint64_t value) {
  // Twenty characters hold the longest value, 18446744073709551615; std::to_chars adds no
  // terminating null, so the end comes from result.ptr.
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_signed(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes the whole 20 characters, sign included.
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
  char scientific[32];
  char* last = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific).ptr;
  const char* p = scientific;
  bool negative = *p == '-';
  if (negative) ++p;
  // 17 digits are enough for the shortest text that reads back as the same double.
  char digits[17];
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  bool negative_exponent = *p == '-';
  int exponent = 0;
  for (++p; p != last; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  char text[48];
  char* t = text;
  if (negative) *t++ = '-';
  // Exponents 0 to 15 are written out in full: 1500 arrives as 1.5e+03, so the digits are 15 and
  // `whole` is 4, which gives 1500.0. From 1e+16 on, the exponent form is used.
  if (exponent >= 0 && exponent <= 15) {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    for (std::size_t i = 0; i < whole; ++i) *t++ = i < count ? digits[i] : '0';
    *t++ = '.';
    if (count > whole) {
      std::memcpy(t, digits + whole, count - whole);
      t += count - whole;
    } else {
      *t++ = '0';
    }
  } else if (exponent < 0 && exponent >= -5) {
    *t++ = '0';
    *t++ = '.';
    // Adds one zero fewer than the exponent's size: 1.5e-04 gets three and becomes 0.00015. The
    // lowest exponent here is -5, so 0.00001 is written out while 0.000001 becomes 1e-6.
    for (int i = -1; i > exponent; --i) *t++ = '0';
    std::memcpy(t, digits, count);
    t += count;
  } else {
    *t++ = digits[0];
    if (count > 1) {
      *t++ = '.';
      std::memcpy(t, digits + 1, count - 1);
      t += count - 1;
    }
    *t++ = 'e';
    *t++ = exponent < 0 ? '-' : '+';
    // Written without padding, so the e-06 of the scientific text turns into e-6.
    t = std::to_chars(t, text + sizeof text, exponent < 0 ? -exponent : exponent).ptr;
  }
  out.append(text, t);
}

std::string float_text(double value) {
  std::string text;
  write_float(text, value);
  return text;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t start = out.size();
  // `bytes` must not view `out` itself, because resizing may move its storage before the bytes are
  // read.
  out.resize(start + 2 * bytes.size());
  char* t = out.data() + start;
  for (std::uint8_t byte : bytes) {
    *t++ = hex_digits[byte >> 4];
    *t++ = hex_digits[byte & 0xF];
  }
}

void append_hex(std::string& out, std::string_view bytes) {
  append_hex(out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zelto::json
