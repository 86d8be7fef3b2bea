#include "base/src/text/line_feeds.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelto::text {

// Sixty-four bytes at a time where the platform has SSE2: four sixteen-byte
// compares add into one set of byte lanes, each lane counting up to 252
// matches (63 rounds of at most four) before the lanes are summed.
std::uint64_t count_line_feeds(std::string_view text) {
  std::uint64_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  auto matches = [&newline](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), newline);
  };
  auto add_lanes = [&count](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  std::size_t rounds = static_cast<std::size_t>(end - p) / 64;
  while (rounds > 0) {
    const std::size_t batch = std::min<std::size_t>(rounds, 63);
    rounds -= batch;
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t i = 0; i < batch; ++i, p += 64) {
      const __m128i pair_a = _mm_add_epi8(matches(p), matches(p + 16));
      const __m128i pair_b = _mm_add_epi8(matches(p + 32), matches(p + 48));
      lanes = _mm_sub_epi8(lanes, _mm_add_epi8(pair_a, pair_b));
    }
    add_lanes(lanes);
  }
  __m128i lanes = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) lanes = _mm_sub_epi8(lanes, matches(p));
  add_lanes(lanes);
#endif
  for (; p != end; ++p) count += *p == '\n';
  return count;
}

}  // namespace zelto::text
