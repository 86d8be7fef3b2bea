// Token arithmetic that stops at the largest count instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace zelto::agent {

constexpr std::uint64_t add_tokens(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// a − b, or 0 when b is larger.
constexpr std::uint64_t subtract_tokens(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace zelto::agent
