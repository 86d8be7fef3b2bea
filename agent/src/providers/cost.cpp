/*
 * Prices one reply's token usage. The size of the prompt first picks a single set of rates from
 * the model, and that set then prices all four parts.
 */
#include "agent/src/providers/cost.hpp"

#include <cstdint>
#include <limits>

namespace zelto::models {
namespace {

// Saturating, so that absurd counts cannot wrap into a small prompt and pick
// the base rates.
std::uint64_t add_counts(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The result refers into the model, which must outlive its use. Tiers may stand in any order: with
// thresholds 200,000 and 100,000, a prompt of 250,000 takes the first, one of 200,000 takes the
// second because the comparison is strict, and one of 100,000 keeps the base rates.
const Rates& rates_for_prompt(const RawModel& model, std::uint64_t prompt_tokens) {
  const CostTier* chosen = nullptr;
  for (const CostTier& tier : model.tiers) {
    if (tier.input_tokens_above < prompt_tokens &&
        (chosen == nullptr || tier.input_tokens_above > chosen->input_tokens_above)) {
      chosen = &tier;
    }
  }
  return chosen != nullptr ? chosen->rates : model.rates;
}

double part_cost(std::uint64_t tokens, double rate_per_million) {
  // For example, 2,000 tokens at a rate of 3.0 cost about 0.006.
  return static_cast<double>(tokens) * (rate_per_million / 1'000'000.0);
}

}  // namespace

agent::Cost compute_cost(const RawModel& model, const agent::Usage& usage) {
  const std::uint64_t prompt_tokens = add_counts(add_counts(usage.input, usage.cache_read), usage.cache_write);
  const Rates& rates = rates_for_prompt(model, prompt_tokens);
  agent::Cost cost;
  cost.input = part_cost(usage.input, rates.input);
  cost.output = part_cost(usage.output, rates.output);
  cost.cache_read = part_cost(usage.cache_read, rates.cache_read);
  cost.cache_write = part_cost(usage.cache_write, rates.cache_write);
  cost.total = ((cost.input + cost.output) + cost.cache_read) + cost.cache_write;
  return cost;
}

}  // namespace zelto::models
