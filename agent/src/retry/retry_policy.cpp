/*
 * Computes the doubling wait between reply attempts with integer shifts, testing for overflow
 * beforehand.
 */
#include "agent/src/retry/retry_policy.hpp"

#include <algorithm>
#include <limits>

namespace zelto::agent {

std::uint64_t retry_delay_ms(const RetryPolicy& policy, std::uint32_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint32_t shift = n == 0 ? 0 : n - 1;
  const std::uint64_t base = policy.base_delay_ms;
  std::uint64_t delay = 0;
  // Split off so that a zero base stays 0 even for a huge n.
  if (base == 0) {
    delay = 0;
  } else if (shift >= 64 || base > (kMax >> shift)) {
    // Tested before shifting, since a shift of 64 or more is undefined.
    delay = kMax;
  } else {
    delay = base << shift;
  }
  return std::min(delay, policy.max_delay_ms.value_or(kDefaultRetryDelayCapMs));
}

}  // namespace zelto::agent
