#include "base/src/json/scalar_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/src/json/utf8.hpp"

namespace zelto::json {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
constexpr char hex_digits[] = "0123456789abcdef";

// The escapes of the bytes below 0x20, `"` and `\`; length 0 for others.
struct Escape {
  char text[6];
  std::uint8_t length;
};
constexpr auto escapes = [] {
  std::array<Escape, 0x60> table{};
  for (unsigned c = 0; c < 0x20; ++c) {
    table[c] = {{'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]}, 6};
  }
  table['\b'] = {{'\\', 'b'}, 2};
  table['\t'] = {{'\\', 't'}, 2};
  table['\n'] = {{'\\', 'n'}, 2};
  table['\f'] = {{'\\', 'f'}, 2};
  table['\r'] = {{'\\', 'r'}, 2};
  table['"'] = {{'\\', '"'}, 2};
  table['\\'] = {{'\\', '\\'}, 2};
  return table;
}();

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
  bad = {1, 0};
  return p;
}

// Writes through a pointer into `out`, which always has room for the rest of
// the input unchanged and the closing quote; escapes and U+FFFD, which write
// more than they read, make room first.
template <bool avx2>
[[gnu::always_inline]] inline void write_string_with(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // Blocks of 64 bytes with 64 more readable after them: a run up to a
  // special byte is copied as one fixed copy of 64 bytes, which may write
  // up to 63 bytes past its end; `make_room` keeps that much beyond
  // what the rest needs, and the first room has it already, so that text
  // with nothing to escape is never moved.
  constexpr std::size_t slack = 64;
  std::size_t start = out.size();
  out.resize(start + text.size() + 2 + slack);
  char* w = out.data() + start;
  char* limit = out.data() + out.size();
  auto make_room = [&](std::size_t extra) {
    std::size_t needed = static_cast<std::size_t>(end - p) + 1 + extra;
    if (static_cast<std::size_t>(limit - w) >= needed) return;
    std::size_t at = static_cast<std::size_t>(w - out.data());
    out.resize(at + needed + static_cast<std::size_t>(end - p) / 8 + 64);
    w = out.data() + at;
    limit = out.data() + out.size();
  };
  *w++ = '"';
  // Valid text, the usual case, is copied in runs up to the next byte that
  // needs an escape; only other text is walked sequence by sequence.
  const bool valid = utf8::is_valid(p, end);
  while (valid && end - p >= 64 + static_cast<std::ptrdiff_t>(slack)) {
    utf8::BlockMasks masks = utf8::block_masks_for<avx2>(p);
    std::uint64_t specials = masks.quote | masks.backslash | masks.control;
    if (specials == 0) {
      make_room(slack);
      w = utf8::copy_short_run_for<avx2>(w, p, p + 64);
      p += 64;
      continue;
    }
    // At most 64 escapes, each up to 5 bytes longer than its byte.
    make_room(slack + 64 * (sizeof(Escape::text) - 1));
    const char* block = p;
    while (specials != 0) {
      const char* special = block + __builtin_ctzll(specials);
      specials &= specials - 1;
      w = utf8::copy_short_run_for<avx2>(w, p, special);
      const Escape& escape = escapes[static_cast<unsigned char>(*special)];
      std::memcpy(w, escape.text, sizeof escape.text);
      w += escape.length;
      p = special + 1;
    }
    w = utf8::copy_short_run_for<avx2>(w, p, block + 64);
    p = block + 64;
  }
  while (true) {
    const char* special = valid ? utf8::find_quote_escape_or_control(p, end) : utf8::find_string_special(p, end);
    std::memcpy(w, p, static_cast<std::size_t>(special - p));
    w += special - p;
    p = special;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c > 0x7F) {
      utf8::Sequence bad;
      const char* valid_end = skip_valid_sequences(p, end, bad);
      std::memcpy(w, p, static_cast<std::size_t>(valid_end - p));
      w += valid_end - p;
      p = valid_end;
      if (bad.length == 0) {
        make_room(replacement_character.size() - 1);
        std::memcpy(w, replacement_character.data(), replacement_character.size());
        w += replacement_character.size();
        p += bad.ill_formed_length();
      }
      continue;
    }
    make_room(sizeof(Escape::text) - 1);
    const Escape& escape = escapes[c];
    std::memcpy(w, escape.text, sizeof escape.text);
    w += escape.length;
    ++p;
  }
  *w++ = '"';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

#if defined(__x86_64__)
// The same code built for AVX2, where the masks of each block come from two
// 32-byte loads and a run's copy is two 32-byte stores.
[[gnu::target("avx2"), gnu::flatten]] void write_string_avx2(std::string& out, std::string_view text) {
  write_string_with<true>(out, text);
}
#endif

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
#if defined(__x86_64__)
  // Text shorter than two blocks never reaches the blocks, where the two
  // forms differ.
  if (text.size() >= 128 && utf8::has_avx2()) return write_string_avx2(out, text);
#endif
  write_string_with<false>(out, text);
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

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text.data(), text.data() + text.size()); }

void write_unsigned(std::string& out, std::uint64_t value) {
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_signed(std::string& out, std::int64_t value) {
  char buffer[20];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits in scientific form, [-]d[.ddd]e(+|-)XX
  // with two or three exponent digits.
  char text[32];
  char* last = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  char* e = last[-4] == 'e' ? last - 4 : last - 5;
  int exponent = 0;
  for (const char* p = e + 2; p != last; ++p) exponent = exponent * 10 + (*p - '0');
  if (e[1] == '-') exponent = -exponent;

  if (exponent < -5 || exponent > 15) {
    // Already our exponent form, but for a leading zero in the exponent.
    if (e[2] == '0') {
      e[2] = e[3];
      --last;
    }
    out.append(text, last);
    return;
  }

  bool negative = text[0] == '-';
  const char* mantissa = text + (negative ? 1 : 0);
  char digits[17];
  std::size_t count = 1;
  digits[0] = mantissa[0];
  if (e - mantissa > 1) {  // d.ddd
    count += static_cast<std::size_t>(e - mantissa - 2);
    std::memcpy(digits + 1, mantissa + 2, count - 1);
  }
  char plain[40];
  char* t = plain;
  if (negative) *t++ = '-';
  if (exponent >= 0) {
    auto whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    if (count <= whole) {
      std::memcpy(t, digits, count);
      std::memset(t + count, '0', whole - count);
      t += whole;
      std::memcpy(t, ".0", 2);
      t += 2;
    } else {
      std::memcpy(t, digits, whole);
      t += whole;
      *t++ = '.';
      std::memcpy(t, digits + whole, count - whole);
      t += count - whole;
    }
  } else {
    auto zeros = static_cast<std::size_t>(-exponent);  // including the one before the point
    std::memcpy(t, "0.0000", zeros + 1);
    t += zeros + 1;
    std::memcpy(t, digits, count);
    t += count;
  }
  out.append(plain, t);
}

std::string float_text(double value) {
  std::string text;
  write_float(text, value);
  return text;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  std::size_t start = out.size();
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
