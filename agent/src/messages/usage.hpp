// Token usage of one reply and its money cost, as the providers report them.
#pragma once

#include <cstdint>
#include <optional>

namespace zelto::agent {

// US dollars. Each of the first four is the matching token count times the
// model's price per million tokens of that kind, divided by 1,000,000;
// `total` is their sum. Compared as numbers: a NaN equals nothing.
struct Cost {
  double input = 0.0;
  double output = 0.0;
  double cache_read = 0.0;
  double cache_write = 0.0;
  double total = 0.0;

  friend bool operator==(const Cost&, const Cost&) = default;
};

// A default-made Usage is the zero usage: every count 0, no reasoning count,
// every cost 0.0.
struct Usage {
  std::uint64_t input = 0;        // prompt tokens not read from the cache
  std::uint64_t output = 0;       // generated tokens
  std::uint64_t cache_read = 0;   // prompt tokens read from the prompt cache
  std::uint64_t cache_write = 0;  // prompt tokens written to it
  // As the provider reports it; the sum of the four when it reports none.
  std::uint64_t total_tokens = 0;
  std::optional<std::uint64_t> reasoning_tokens;
  Cost cost;

  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace zelto::agent
