// Rules for the usage reports of the OpenAI-style APIs.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

// The total as the API reported it; when it reported none (or one that is
// not a count), the sum of the four counts, so a reply that used tokens is
// never recorded with a total of 0. The sum saturates.
inline std::uint64_t reported_total_or_sum(const Usage& usage, std::optional<std::uint64_t> reported) {
  if (reported) return *reported;
  std::uint64_t total = 0;
  for (const std::uint64_t count : {usage.input, usage.output, usage.cache_read, usage.cache_write}) {
    total = count > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                       : total + count;
  }
  return total;
}

}  // namespace zelto::agent
