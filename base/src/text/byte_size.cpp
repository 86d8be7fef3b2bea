#include "base/src/text/byte_size.hpp"

#include <fmt/format.h>

namespace zelto::text {
namespace {

// `numerator` / `denominator` rounded to the nearest integer, ties to even.
// Exact in integers, where a double would round twice past 2^53.
unsigned __int128 divide_rounded(unsigned __int128 numerator, unsigned __int128 denominator) {
  unsigned __int128 quotient = numerator / denominator;
  const unsigned __int128 twice_rest = (numerator % denominator) * 2;
  if (twice_rest > denominator || (twice_rest == denominator && quotient % 2 == 1)) ++quotient;
  return quotient;
}

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t mib = kib * kib;
  if (bytes < kib) return fmt::format("{} B", bytes);
  if (bytes < mib) return fmt::format("{} KB", static_cast<std::uint64_t>(divide_rounded(bytes, kib)));
  const auto tenths = static_cast<std::uint64_t>(divide_rounded(static_cast<unsigned __int128>(bytes) * 10, mib));
  return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
}

}  // namespace zelto::text
