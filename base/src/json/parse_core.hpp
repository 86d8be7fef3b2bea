// The strict parser's scanner, shared by parse() and parse_document(). It
// walks the text with an explicit bracket stack (never recursing) and hands
// each token to a Builder:
//
//   std::string& decode_buffer();   // decoded strings are appended here
//   void begin_object(std::size_t begin);
//   void begin_array(std::size_t begin);
//   void end_container(std::size_t end);      // offset past the bracket
//   void key(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end);
//   void string(std::string_view raw, bool decoded, std::size_t mark, std::size_t begin, std::size_t end);
//   void null(std::size_t begin, std::size_t end);
//   void boolean(bool value, std::size_t begin, std::size_t end);
//   void unsigned_integer(std::uint64_t value, std::size_t begin, std::size_t end);
//   void signed_integer(std::int64_t value, std::size_t begin, std::size_t end);
//   void floating(double value, std::size_t begin, std::size_t end);
//
// For a string, `raw` is the text between the quotation marks; when it held
// escapes, `decoded` is true and the decoded text is the decode buffer from
// `mark` to its end (otherwise `mark` means nothing).
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/src/base/result.hpp"
#include "base/src/json/position.hpp"
#include "base/src/json/syntax_messages.hpp"
#include "base/src/json/utf8.hpp"

namespace zelto::json::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 bytes of `cp` at w; returns the end of what it wrote.
inline char* write_code_point(char* w, std::uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

inline void append_code_point(std::string& out, std::uint32_t cp) {
  char bytes[4];
  out.append(bytes, write_code_point(bytes, cp));
}

// What each escape of one letter stands for; 0 for the other bytes.
inline constexpr auto simple_escapes = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

template <class Builder>
class Parser {
 public:
  Parser(std::string_view text, Builder& builder)
      : text_(text), begin_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

  Status run() {
    if (!parse_text()) return error_at(message_, text_, static_cast<std::size_t>(fault_ - begin_));
    return {};
  }

 private:
  enum class Next { value, key, after_value };

  bool fault(std::string_view message, const char* at) {
    message_ = message;
    fault_ = at;
    return false;
  }

  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - begin_); }

  // Most calls meet no white space or one space; an indented text's runs
  // after a newline are skipped sixteen bytes at a time.
  [[gnu::always_inline]] const char* skip_whitespace(const char* p) const {
    if (p != end_ && static_cast<unsigned char>(*p) > ' ') return p;
    if (p != end_ && *p == ' ') {
      ++p;
      if (p != end_ && static_cast<unsigned char>(*p) > ' ') return p;
    }
    return utf8::skip_json_whitespace(p, end_);
  }

  bool parse_text() {
    // Which container each open bracket began: true for an object.
    bool is_object[syntax::max_depth];
    int depth = 0;
    const char* p = skip_whitespace(begin_);
    Next next = Next::value;
    for (;;) {
      switch (next) {
        case Next::value: {
          if (p == end_) return fault(syntax::eof_value, p);
          char c = *p;
          if (c == '{' || c == '[') {
            if (depth == syntax::max_depth) return fault(syntax::recursion_limit, p);
            bool object = c == '{';
            is_object[depth++] = object;
            if (object) {
              builder_.begin_object(offset(p));
            } else {
              builder_.begin_array(offset(p));
            }
            p = skip_whitespace(p + 1);
            if (p == end_) return fault(object ? syntax::eof_object : syntax::eof_list, p);
            if (*p == (object ? '}' : ']')) {
              builder_.end_container(offset(++p));
              --depth;
              next = Next::after_value;
            } else if (object) {
              if (*p != '"') return fault(syntax::key_must_be_string, p);
              next = Next::key;
            }
            continue;
          }
          if (c == '"') {
            if (!scan_string(p, false)) return false;
          } else if (c == '-' || is_digit(c)) {
            if (!scan_number(p)) return false;
          } else if (c == 't') {
            const char* start = p;
            if (!scan_word(p, "true")) return false;
            builder_.boolean(true, offset(start), offset(p));
          } else if (c == 'f') {
            const char* start = p;
            if (!scan_word(p, "false")) return false;
            builder_.boolean(false, offset(start), offset(p));
          } else if (c == 'n') {
            const char* start = p;
            if (!scan_word(p, "null")) return false;
            builder_.null(offset(start), offset(p));
          } else {
            return fault(syntax::expected_value, p);
          }
          next = Next::after_value;
          continue;
        }
        case Next::key: {  // p is at the key's opening quote
          if (!scan_string(p, true)) return false;
          p = skip_whitespace(p);
          if (p == end_) return fault(syntax::eof_object, p);
          if (*p != ':') return fault(syntax::expected_colon, p);
          p = skip_whitespace(p + 1);
          next = Next::value;
          continue;
        }
        case Next::after_value: {
          p = skip_whitespace(p);
          if (depth == 0) {
            if (p != end_) return fault(syntax::trailing_characters, p);
            return true;
          }
          bool object = is_object[depth - 1];
          if (p == end_) return fault(object ? syntax::eof_object : syntax::eof_list, p);
          if (*p == ',') {
            p = skip_whitespace(p + 1);
            if (object) {
              if (p == end_) return fault(syntax::eof_value, p);
              if (*p == '}') return fault(syntax::trailing_comma, p);
              if (*p != '"') return fault(syntax::key_must_be_string, p);
              next = Next::key;
            } else {
              if (p != end_ && *p == ']') return fault(syntax::trailing_comma, p);
              next = Next::value;
            }
            continue;
          }
          if (*p == (object ? '}' : ']')) {
            builder_.end_container(offset(++p));
            --depth;
            continue;
          }
          return fault(object ? syntax::expected_object_comma : syntax::expected_list_comma, p);
        }
      }
    }
  }

  // p is at the word's first letter, which matched.
  bool scan_word(const char*& p, std::string_view word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (p + i == end_) return fault(syntax::eof_value, end_);
      if (p[i] != word[i]) return fault(syntax::expected_ident, p + i);
    }
    p += word.size();
    return true;
  }

  // p is at the opening quote; on success it is past the closing one.
  // Most tokens of a text are short plain strings (keys, ids, kinds): they
  // are taken here, inline; one with an escape, a control character or a
  // byte above 0x7F goes to the general scanner below.
  [[gnu::always_inline]] bool scan_string(const char*& p, bool is_key) {
    const char* open = p;
    const char* close = utf8::find_string_special(open + 1, end_);
    if (close == end_ || *close != '"') return scan_long_string(p, is_key);
    std::string_view raw(open + 1, static_cast<std::size_t>(close - open - 1));
    p = close + 1;
    if (is_key) {
      builder_.key(raw, false, 0, offset(open), offset(p));
    } else {
      builder_.string(raw, false, 0, offset(open), offset(p));
    }
    return true;
  }

  // A string with escapes or bytes above 0x7F, in three passes that each
  // run over many bytes at once: one finds the closing quote, one checks
  // the UTF-8 of the whole string, one decodes between the escapes. Any
  // fault sends the string to scan_any_string, which walks it byte by byte
  // to report the first fault in text order. The passes over blocks have a
  // form built for AVX2, where a block's masks come from two 32-byte loads
  // and a run's copy is two 32-byte stores.
  [[gnu::noinline]] bool scan_long_string(const char*& p, bool is_key) {
    const char* open = p;
    const bool avx2 = utf8::has_avx2();
    Closing closing = avx2 ? find_closing_quote_avx2(open) : find_closing_quote<false>(open);
    const char* close = closing.quote;
    if (close == nullptr || !utf8::is_valid(open + 1, close)) return scan_any_string(p, is_key);
    std::string_view raw(open + 1, static_cast<std::size_t>(close - open - 1));
    std::size_t mark = 0;
    if (closing.escaped) {
      std::string& out = builder_.decode_buffer();
      mark = out.size();
      if (!(avx2 ? decode_escapes_avx2(raw, out) : decode_escapes<false>(raw, out))) {
        out.resize(mark);
        return scan_any_string(p, is_key);
      }
    }
    p = close + 1;
    if (is_key) {
      builder_.key(raw, closing.escaped, mark, offset(open), offset(p));
    } else {
      builder_.string(raw, closing.escaped, mark, offset(open), offset(p));
    }
    return true;
  }

  struct Closing {
    const char* quote;  // nullptr: a fault, or the text ends first
    bool escaped;       // a backslash comes before it
  };

  // The closing quote of the string whose opening quote is at `open`.
  template <bool avx2>
  Closing find_closing_quote(const char* open) const {
    const char* close = open + 1;
    bool escaped = false;
    // Whole blocks of 64 bytes: the first quote that no backslash escapes
    // ends the string, and a control byte before it is a fault. `carry` is
    // 1 when the block before ended in a backslash that escapes the next
    // byte.
    std::uint64_t carry = 0;
    for (;;) {
      if (end_ - close < 64) {
        if (static_cast<std::uint64_t>(end_ - close) < carry) return {nullptr, false};
        close += carry;
        for (;;) {
          close = utf8::find_quote_escape_or_control(close, end_);
          if (close == end_) return {nullptr, false};
          if (*close == '"') break;
          if (*close != '\\' || end_ - close < 2) return {nullptr, false};
          escaped = true;
          close += 2;  // an escaped quote or backslash ends nothing
        }
        return {close, escaped};
      }
      utf8::BlockMasks masks = utf8::block_masks_for<avx2>(close);
      std::uint64_t quotes = masks.quote & ~utf8::escaped_bytes(masks.backslash, carry);
      // The bytes before the closing quote, or all of the block.
      std::uint64_t inside = quotes == 0 ? ~std::uint64_t{0} : (quotes & (0 - quotes)) - 1;
      if ((masks.control & inside) != 0) return {nullptr, false};
      escaped |= (masks.backslash & inside) != 0;
      if (quotes != 0) return {close + __builtin_ctzll(quotes), escaped};
      close += 64;
    }
  }

#if defined(__x86_64__)
  [[gnu::noinline, gnu::target("avx2"), gnu::flatten]] Closing find_closing_quote_avx2(const char* open) const {
    return find_closing_quote<true>(open);
  }
  [[gnu::noinline, gnu::target("avx2"), gnu::flatten]] bool decode_escapes_avx2(std::string_view raw,
                                                                                 std::string& out) {
    return decode_escapes<true>(raw, out);
  }
#else
  Closing find_closing_quote_avx2(const char* open) const { return find_closing_quote<false>(open); }
  bool decode_escapes_avx2(std::string_view raw, std::string& out) { return decode_escapes<false>(raw, out); }
#endif

  // Appends the decoded text of `raw`, a string's text up to its closing
  // quote, valid UTF-8 with no control byte; false at a malformed escape.
  // Blocks of 64 bytes give their backslashes as a bit mask; each run
  // between them is copied as one fixed copy of 64 bytes, so a run takes
  // no loop or branch whose end is hard to predict.
  template <bool avx2>
  bool decode_escapes(std::string_view raw, std::string& out) {
    const std::size_t mark = out.size();
    // Decoding never lengthens a text: the buffer takes the raw text and
    // the 64 bytes a run's stores may write past it, and is cut to the
    // decoded size after. Growing at least twofold keeps a buffer that
    // collects many strings linear.
    const std::size_t room = raw.size() + 64;
    if (out.capacity() - mark < room) out.reserve(std::max(mark + room, 2 * out.capacity()));
    out.resize(mark + room);
    char* w = out.data() + mark;
    const char* src = raw.data();
    const char* close = raw.data() + raw.size();
    // Decodes the escape at `at`, which the closing quote cannot follow,
    // after the run before it.
    auto decode_at = [&](const char* at, auto copy_run) {
      w = copy_run(w, src, at);
      char simple = simple_escapes[static_cast<unsigned char>(at[1])];
      if (simple != 0) {
        *w++ = simple;
        src = at + 2;
        return true;
      }
      std::uint32_t cp;
      if (*++at != 'u' || !decode_unicode_escape(at, cp)) return false;
      w = write_code_point(w, cp);
      src = at;
      return true;
    };
    // Runs are read 64 bytes past a block's start, which the text has.
    while (close - src >= 64 && end_ - src >= 128) {
      const char* block = src;
      // A block starts where no escape is open, so the block alone tells
      // which backslashes an escaped backslash before them took in.
      std::uint64_t backslashes = utf8::block_masks_for<avx2>(block).backslash;
      std::uint64_t no_carry = 0;
      backslashes &= ~utf8::escaped_bytes(backslashes, no_carry);
      while (backslashes != 0) {
        const char* at = block + __builtin_ctzll(backslashes);
        backslashes &= backslashes - 1;
        // The second escape of a surrogate pair was taken with the first.
        if (at < src) continue;
        if (!decode_at(at, utf8::copy_short_run_for<avx2>)) return false;
      }
      if (src < block + 64) {
        w = utf8::copy_short_run_for<avx2>(w, src, block + 64);
        src = block + 64;
      }
    }
    auto copy_exact = [](char* to, const char* from, const char* from_end) {
      std::memcpy(to, from, static_cast<std::size_t>(from_end - from));
      return to + (from_end - from);
    };
    for (;;) {
      const void* at = std::memchr(src, '\\', static_cast<std::size_t>(close - src));
      if (at == nullptr) break;
      if (!decode_at(static_cast<const char*>(at), copy_exact)) return false;
    }
    w = copy_exact(w, src, close);
    out.resize(static_cast<std::size_t>(w - out.data()));
    return true;
  }

  [[gnu::noinline]] bool scan_any_string(const char*& p, bool is_key) {
    const char* open = p;
    const char* run = ++p;  // bytes not yet copied to the decode buffer
    std::string& out = builder_.decode_buffer();
    const std::size_t mark = out.size();
    bool decoded = false;
    for (;;) {
      p = utf8::find_string_special(p, end_);
      if (p == end_) return fault(syntax::eof_string, end_);
      auto c = static_cast<unsigned char>(*p);
      if (c == '"') break;
      if (c == '\\') {
        out.append(run, p);
        decoded = true;
        if (!decode_escape(p, out)) return false;
        run = p;
      } else if (c < 0x20) {
        return fault(syntax::control_character, p);
      } else {
        do {
          utf8::Sequence sequence = utf8::check_sequence(p, end_);
          if (sequence.length == 0) return fault(syntax::invalid_unicode, p + sequence.fault);
          p += sequence.length;
        } while (p != end_ && static_cast<unsigned char>(*p) > 0x7F);
      }
    }
    std::string_view raw(open + 1, static_cast<std::size_t>(p - open - 1));
    if (decoded) out.append(run, p);
    ++p;
    if (is_key) {
      builder_.key(raw, decoded, mark, offset(open), offset(p));
    } else {
      builder_.string(raw, decoded, mark, offset(open), offset(p));
    }
    return true;
  }

  // Four hex digits at p; p moves past them.
  bool scan_hex4(const char*& p, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++p) {
      if (p == end_) return fault(syntax::eof_string, end_);
      int digit = hex_value(*p);
      if (digit < 0) return fault(syntax::invalid_escape, p);
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // p is at the `u` of a \u escape; on success it is past the escape, or
  // past the second one of a surrogate pair, and `cp` is the code point.
  bool decode_unicode_escape(const char*& p, std::uint32_t& cp) {
    ++p;
    if (!scan_hex4(p, cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fault(syntax::lone_surrogate, p - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Only a following \u escape of a low surrogate completes the pair.
      for (char expected : {'\\', 'u'}) {
        if (p == end_) return fault(syntax::eof_string, end_);
        if (*p != expected) return fault(syntax::lone_surrogate, p);
        ++p;
      }
      std::uint32_t low;
      if (!scan_hex4(p, low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fault(syntax::lone_surrogate, p - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return true;
  }

  // p is at the backslash; on success it is past the escape.
  bool decode_escape(const char*& p, std::string& out) {
    ++p;
    if (p == end_) return fault(syntax::eof_string, end_);
    char simple;
    switch (*p) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!decode_unicode_escape(p, cp)) return false;
        append_code_point(out, cp);
        return true;
      }
      default: return fault(syntax::invalid_escape, p);
    }
    out.push_back(simple);
    ++p;
    return true;
  }

  // p is at '-' or a digit; on success it is past the number.
  bool scan_number(const char*& p) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_) return fault(syntax::invalid_number, p);
    std::uint64_t magnitude = 0;
    bool fits = true;  // the integer digits fit 64 bits
    if (*p == '0') {
      ++p;
      if (p != end_ && is_digit(*p)) return fault(syntax::invalid_number, p);
    } else if (is_digit(*p)) {
      for (; p != end_ && is_digit(*p); ++p) {
        auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
      }
    } else {
      return fault(syntax::invalid_number, p);
    }
    const char* integer_end = p;
    bool is_float = false;
    if (p != end_ && *p == '.') {
      is_float = true;
      ++p;
      if (p == end_ || !is_digit(*p)) return fault(syntax::invalid_number, p);
      while (p != end_ && is_digit(*p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      is_float = true;
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !is_digit(*p)) return fault(syntax::invalid_number, p);
      while (p != end_ && is_digit(*p)) ++p;
    }
    if (!is_float && fits) {
      if (!negative) {
        builder_.unsigned_integer(magnitude, offset(start), offset(p));
        return true;
      }
      if (magnitude == 0) {  // -0 is the integer 0
        builder_.unsigned_integer(0, offset(start), offset(p));
        return true;
      }
      if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        builder_.signed_integer(static_cast<std::int64_t>(0 - magnitude), offset(start), offset(p));
        return true;
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(start, p, value);
    if (error == std::errc::result_out_of_range) {
      if (overflows(start, integer_end, p)) return fault(syntax::number_out_of_range, p - 1);
      value = negative ? -0.0 : 0.0;
    } else if (error != std::errc() || end != p) {
      return fault(syntax::invalid_number, start);  // not reached: the grammar was checked
    }
    builder_.floating(value, offset(start), offset(p));
    return true;
  }

  // Whether an out-of-range literal is too large (else it is too small):
  // the sign of the decimal exponent of its first non-zero digit.
  static bool overflows(const char* start, const char* integer_end, const char* end) {
    const char* p = start;
    if (*p == '-') ++p;
    std::int64_t order;  // of the first non-zero digit, before the exponent
    if (*p != '0') {
      order = integer_end - p - 1;
    } else {
      const char* q = integer_end + 1;  // the fraction (a zero value is never out of range)
      while (q != end && *q == '0') ++q;
      order = -(q - integer_end);
    }
    const char* q = integer_end;
    while (q != end && *q != 'e' && *q != 'E') ++q;
    std::int64_t exponent = 0;
    if (q != end) {
      ++q;
      bool negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; q != end; ++q) {
        if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (*q - '0');
      }
      if (negative) exponent = -exponent;
    }
    return order + exponent > 0;
  }

  std::string_view text_;
  const char* begin_;
  const char* end_;
  Builder& builder_;
  std::string_view message_;
  const char* fault_ = nullptr;
};

}  // namespace zelto::json::detail
