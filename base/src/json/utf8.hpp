// Byte scanning shared by the parser and the string writer: finding the next
// byte a JSON string cannot copy as is, skipping white space, and checking
// UTF-8 sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelto::json::utf8 {

// The first byte in [p, end) that is `"`, `\`, below 0x20 or above 0x7F.
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A signed compare with 0x20 catches the controls and, as negative
  // numbers, every byte above 0x7F.
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c > 0x7F) return p;
  }
  return end;
}

// The first byte in [p, end) that is `"`, `\` or below 0x20: what ends a
// run of a string that is known to be valid UTF-8.
inline const char* find_quote_escape_or_control(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F, unsigned.
    __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

// Which of the 64 bytes at p are `"`, `\` or below 0x20, a bit each (bit i
// for p[i]), for scanners that take a string's specials a block at a time.
struct BlockMasks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t control = 0;
};

inline BlockMasks block_masks(const char* p) {
  BlockMasks masks;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto bits = [&](__m128i hit) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * i);
    };
    masks.quote |= bits(_mm_cmpeq_epi8(v, quote));
    masks.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    masks.control |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control));
  }
#else
  for (int i = 0; i < 64; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    masks.quote |= static_cast<std::uint64_t>(c == '"') << i;
    masks.backslash |= static_cast<std::uint64_t>(c == '\\') << i;
    masks.control |= static_cast<std::uint64_t>(c < 0x20) << i;
  }
#endif
  return masks;
}

// Copies [from, to), at most 64 bytes, to w by copying all 64 bytes at
// `from` (the caller has them to read and room for them to write): a run
// between two specials of a block takes no branch on its length, which the
// processor would mispredict at about every other escape. Returns the end
// of the run written.
inline char* copy_short_run(char* w, const char* from, const char* to) {
  std::memcpy(w, from, 64);
  return w + (to - from);
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// block_masks from two 32-byte loads, for code built for AVX2 (see
// block_masks_for); it gives the same masks.
inline BlockMasks block_masks_avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  BlockMasks masks;
  for (int i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    auto bits = [&](__m256i hit) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hit))) << (32 * i);
    };
    masks.quote |= bits(_mm256_cmpeq_epi8(v, quote));
    masks.backslash |= bits(_mm256_cmpeq_epi8(v, backslash));
    masks.control |= bits(_mm256_cmpeq_epi8(_mm256_max_epu8(v, last_control), last_control));
  }
  return masks;
}

// copy_short_run as two 32-byte loads and stores, which the compiler does
// not choose for a copy of unaligned bytes.
inline char* copy_short_run_avx2(char* w, const char* from, const char* to) {
  for (int i = 0; i < 2; ++i) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + 32 * i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * i)));
  }
  return w + (to - from);
}
#pragma GCC pop_options
#endif

// block_masks and copy_short_run in the form the calling code is built for.
template <bool avx2>
inline BlockMasks block_masks_for(const char* p) {
#if defined(__x86_64__)
  if constexpr (avx2) return block_masks_avx2(p);
#endif
  return block_masks(p);
}
template <bool avx2>
inline char* copy_short_run_for(char* w, const char* from, const char* to) {
#if defined(__x86_64__)
  if constexpr (avx2) return copy_short_run_avx2(w, from, to);
#endif
  return copy_short_run(w, from, to);
}

// Which bytes of a block a backslash escapes, from the block's backslash
// mask: the byte after each odd-numbered backslash of a run. `carry` is 1
// when the byte before the block was such a backslash (so the block's first
// byte is escaped) and is set for the next block.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
  backslash &= ~carry;  // an escaped backslash begins no escape
  const std::uint64_t follows = backslash << 1 | carry;
  constexpr std::uint64_t even = 0x5555555555555555ULL;
  // Adding the runs that begin on an odd bit to the backslashes carries
  // each such run past its end; the bit that carry flips tells, by its
  // parity, whether the run's length is odd.
  const std::uint64_t odd_starts = backslash & ~even & ~follows;
  std::uint64_t sums;
  carry = __builtin_add_overflow(odd_starts, backslash, &sums) ? 1 : 0;
  return (even ^ (sums << 1)) & follows;
}

// The first byte in [p, end) that is not JSON white space (space, tab,
// line feed, carriage return).
inline const char* skip_json_whitespace(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(blank)) ^ 0xFFFFu;
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// The first byte in [p, end) above 0x7F.
inline const char* find_non_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    if (static_cast<unsigned char>(*p) > 0x7F) return p;
  }
  return end;
}

// The outcome of checking the sequence that starts at a byte above 0x7F.
struct Sequence {
  // Bytes of the well-formed sequence, or 0 when it is ill-formed.
  std::size_t length;
  // When ill-formed: the offset of the byte where that shows (0 for a byte
  // that cannot lead, else a wrong continuation byte or the end of input).
  std::size_t fault;
  // The length of the maximal ill-formed subsequence, replaced by one U+FFFD.
  std::size_t ill_formed_length() const { return fault == 0 ? 1 : fault; }
};

inline Sequence check_sequence(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  unsigned lead = s[0];
  std::size_t continuations;
  unsigned low = 0x80, high = 0xBF;  // allowed range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) low = 0xA0;        // overlong
    else if (lead == 0xED) high = 0x9F;  // encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) low = 0x90;        // overlong
    else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0, 0};  // continuation byte, C0, C1 or F5..FF
  }
  std::size_t available = static_cast<std::size_t>(end - p);
  for (std::size_t i = 1; i <= continuations; ++i) {
    if (i >= available) return {0, i};
    unsigned byte = s[i];
    if (byte < low || byte > high) return {0, i};
    low = 0x80;
    high = 0xBF;
  }
  return {continuations + 1, 0};
}

// Whether [p, end) is well-formed UTF-8 throughout, as check_sequence
// judges each sequence. Whole blocks are checked at once where the
// processor can; it says nothing of where a fault is, which
// check_sequence tells when needed.
bool is_valid(const char* p, const char* end);

// Whether the processor has AVX2, for code that has a form built for it.
bool has_avx2();

}  // namespace zelto::json::utf8
