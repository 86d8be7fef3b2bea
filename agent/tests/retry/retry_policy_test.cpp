/*
 * Pins a wait without randomness: the base doubled n - 1 times, saturating at the largest 64-bit
 * value, then held to the cap.
 */
#include "agent/src/retry/retry_policy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::agent {
namespace {

// By default n = 7 gives 1000 * 64 = 64000, capped to 60000. At n = 64 the shift is 63: a base of
// 1 still fits as 2^63, while 1000 overflows and saturates.
TEST(RetryPolicy, DelayDoublesFromTheBaseAndStopsAtTheCap) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const RetryPolicy runner;
  const RetryPolicy no_cap{.max_delay_ms = std::nullopt};
  // An absent cap falls back to 60000, so seeing the saturated value takes the largest cap.
  const RetryPolicy uncapped{.max_delay_ms = kMax};
  const RetryPolicy small_cap{.max_delay_ms = 5000};
  struct Case {
    const char* name;
    RetryPolicy policy;
    std::uint32_t n;
    std::uint64_t delay;
  } cases[] = {
      {"first", runner, 1, 1000},
      {"second", runner, 2, 2000},
      {"third", runner, 3, 4000},
      {"zero counts as one", runner, 0, 1000},
      {"absent cap is 60000", no_cap, 7, 60000},
      {"64000 capped", runner, 7, 60000},
      {"huge n saturates, then is capped", runner, 4'000'000'000u, 60000},
      {"saturates without a cap", uncapped, 200, kMax},
      {"saturates at the last shift", uncapped, 64, kMax},
      {"largest exact shift", RetryPolicy{.base_delay_ms = 1, .max_delay_ms = kMax}, 64, 1ull << 63},
      {"small cap", small_cap, 4, 5000},
      {"under a small cap", small_cap, 3, 4000},
      {"zero base", RetryPolicy{.base_delay_ms = 0}, 100, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_delay_ms(c.policy, c.n), c.delay) << c.name;
}

}  // namespace
}  // namespace zelto::agent
