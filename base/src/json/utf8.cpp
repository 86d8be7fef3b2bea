#include "base/src/json/utf8.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelto::json::utf8 {

namespace {

// One sequence at a time: the reference the vector check must agree with.
bool is_valid_by_sequence(const char* p, const char* end) {
  while (true) {
    p = find_non_ascii(p, end);
    if (p == end) return true;
    Sequence sequence = check_sequence(p, end);
    if (sequence.length == 0) return false;
    p += sequence.length;
  }
}

#if defined(__x86_64__)

// Only what is_valid reaches after asking the processor is built for AVX2.
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace block_check {

// The table-lookup check of whole 32-byte blocks: each byte is classed by
// the high nibble of the byte before it, that byte's low nibble and its own
// high nibble; a bit set in all three names a fault of that pair. Bytes that
// must be the second or third continuation are found from the bytes two and
// three before. Classes (a bit each):
constexpr std::uint8_t too_short = 1 << 0;   // lead, then a lead or ASCII
constexpr std::uint8_t too_long = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t overlong_3 = 1 << 2;  // E0, then 80..9F
constexpr std::uint8_t too_large = 1 << 3;   // F4..FF, then 90..BF
constexpr std::uint8_t surrogate = 1 << 4;   // ED, then A0..BF
constexpr std::uint8_t overlong_2 = 1 << 5;  // C0 or C1
constexpr std::uint8_t too_large_1000 = 1 << 6;  // F5..FF, then 80..8F
constexpr std::uint8_t overlong_4 = 1 << 6;      // F0, then 80..8F
constexpr std::uint8_t two_continuations = 1 << 7;
constexpr std::uint8_t carry = too_short | too_long | two_continuations;

inline __m256i nibble_table(std::uint8_t t0, std::uint8_t t1, std::uint8_t t2, std::uint8_t t3,
                                            std::uint8_t t4, std::uint8_t t5, std::uint8_t t6, std::uint8_t t7,
                                            std::uint8_t t8, std::uint8_t t9, std::uint8_t t10, std::uint8_t t11,
                                            std::uint8_t t12, std::uint8_t t13, std::uint8_t t14,
                                            std::uint8_t t15) {
  return _mm256_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
                          static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
                          static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
                          static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                          static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
                          static_cast<char>(t15), static_cast<char>(t0), static_cast<char>(t1),
                          static_cast<char>(t2), static_cast<char>(t3), static_cast<char>(t4),
                          static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                          static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10),
                          static_cast<char>(t11), static_cast<char>(t12), static_cast<char>(t13),
                          static_cast<char>(t14), static_cast<char>(t15));
}

// The block's bytes shifted by `n` with the last bytes of the block before.
template <int n>
inline __m256i shifted_in(__m256i block, __m256i before) {
  return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(before, block, 0x21), 16 - n);
}

inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

inline __m256i block_faults(__m256i block, __m256i before) {
  const __m256i previous = shifted_in<1>(block, before);
  const __m256i by_previous_high = _mm256_shuffle_epi8(
      nibble_table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_continuations,
            two_continuations, two_continuations, two_continuations, too_short | overlong_2, too_short,
            too_short | overlong_3 | surrogate, too_short | too_large | too_large_1000 | overlong_4),
      high_nibbles(previous));
  const __m256i by_previous_low = _mm256_shuffle_epi8(
      nibble_table(carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry, carry | too_large,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000 | surrogate, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000),
      _mm256_and_si256(previous, _mm256_set1_epi8(0x0F)));
  constexpr std::uint8_t any_continuation = too_long | overlong_2 | two_continuations;
  const __m256i by_high = _mm256_shuffle_epi8(
      nibble_table(too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
            any_continuation | overlong_3 | too_large_1000 | overlong_4, any_continuation | overlong_3 | too_large,
            any_continuation | surrogate | too_large, any_continuation | surrogate | too_large, too_short,
            too_short, too_short, too_short),
      high_nibbles(block));
  const __m256i pairs = _mm256_and_si256(_mm256_and_si256(by_previous_high, by_previous_low), by_high);
  // Only a byte two after E0..FF or three after F0..FF may be a second or
  // third continuation; there the pair check saw two_continuations.
  const __m256i third =
      _mm256_subs_epu8(shifted_in<2>(block, before), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth =
      _mm256_subs_epu8(shifted_in<3>(block, before), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i expected = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(expected, pairs);
}

bool is_valid_avx2(const char* p, const char* end) {
  __m256i before = _mm256_setzero_si256();
  __m256i faults = _mm256_setzero_si256();
  auto check = [&](__m256i block) {
    faults = _mm256_or_si256(faults, block_faults(block, before));
    before = block;
  };
  while (end - p >= 32) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // An ASCII block after a block that ended complete needs no lookups.
    if (_mm256_movemask_epi8(_mm256_or_si256(block, before)) == 0) {
      p += 32;
      continue;
    }
    check(block);
    p += 32;
  }
  // The rest, padded with NUL bytes, which end any sequence still open.
  alignas(32) char last[32] = {};
  for (std::size_t i = 0; p + i != end; ++i) last[i] = p[i];
  check(_mm256_load_si256(reinterpret_cast<const __m256i*>(last)));
  check(_mm256_setzero_si256());
  return _mm256_testz_si256(faults, faults) != 0;
}

}  // namespace block_check

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif

}  // namespace

bool has_avx2() {
#if defined(__x86_64__)
  // The processor's features are read once, also for a call made before
  // the runtime's own start-up code has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool is_valid(const char* p, const char* end) {
  p = find_non_ascii(p, end);
  if (p == end) return true;
#if defined(__x86_64__)
  if (has_avx2()) return block_check::is_valid_avx2(p, end);
#endif
  return is_valid_by_sequence(p, end);
}

}  // namespace zelto::json::utf8
