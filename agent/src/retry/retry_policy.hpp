// Reply-level retries: how often the agent loop asks again for a reply that
// failed, and how long it waits before each new attempt.
#pragma once

#include <cstdint>
#include <optional>

namespace zelto::agent {

// Defaults are the values the Runner uses for bot turns and compaction.
struct RetryPolicy {
  bool enabled = true;
  std::uint32_t max_retries = 3;
  std::uint64_t base_delay_ms = 1000;
  // Cap of every wait; 60000 when absent.
  std::optional<std::uint64_t> max_delay_ms = 60000;

  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

inline constexpr std::uint64_t kDefaultRetryDelayCapMs = 60000;

// The wait before the n-th retry (n = 1 for the first; 0 counts as 1):
// base × 2^(n-1), saturating instead of overflowing, then lowered to the cap.
std::uint64_t retry_delay_ms(const RetryPolicy& policy, std::uint32_t n);

}  // namespace zelto::agent
