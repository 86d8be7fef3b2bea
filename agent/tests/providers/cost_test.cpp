/*
 * Checks how token counts become costs: which price tier applies to a prompt, and the exact
 * doubles that result. Real catalog models cover the tier boundary and overflow, and a made-up
 * model covers the choice between several tiers. Results are compared for exact equality, so the
 * order of the arithmetic matters.
 */
#include "agent/src/providers/cost.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "models/src/active_catalog.hpp"

namespace zelto::models {
namespace {

// The records the cost is computed on, with their members in this order.
TEST(Usage, HoldsTheCountsAndCostInOrder) {
  // Designated initializers must follow declaration order, so swapping two members stops this from
  // compiling.
  const agent::Usage usage{
      .input = 1,
      .output = 2,
      .cache_read = 3,
      .cache_write = 4,
      .total_tokens = 10,
      .reasoning_tokens = 1,
      .cost = {.input = 0.1, .output = 0.2, .cache_read = 0.3, .cache_write = 0.4, .total = 1.0},
  };
  static_assert(std::is_same_v<decltype(agent::Usage::input), std::uint64_t>);
  static_assert(std::is_same_v<decltype(agent::Usage::total_tokens), std::uint64_t>);
  // Optional, so a missing reasoning count stays distinct from a count of zero.
  static_assert(std::is_same_v<decltype(agent::Usage::reasoning_tokens), std::optional<std::uint64_t>>);
  static_assert(std::is_same_v<decltype(agent::Cost::total), double>);
  EXPECT_EQ(usage.cost.cache_write, 0.4);
  EXPECT_EQ(agent::Usage{}, (agent::Usage{0, 0, 0, 0, 0, std::nullopt, {0.0, 0.0, 0.0, 0.0, 0.0}}));
}

// Aborts on a missing model, so the tests never go on with a null record.
const RawModel& builtin_model(const std::string& provider, const std::string& id) {
  const RawModel* model = builtin_catalog()->find_model(provider, id);
  if (model == nullptr) std::abort();
  return *model;
}

// The expected doubles come from python3: tokens * (rate / 1e6) for each
// part, the total summed left to right, printed with repr.
TEST(ComputeCost, UsesTheTierAboveThePromptAndTheRatesDividedFirst) {
  // The prompt is input plus both cache counts, without output: 200000 + 50000 + 22000 is 272000,
  // the threshold itself, and still takes the base rates. One more input token moves output and
  // cache to the tier as well. In the largest case a wrapped sum would be 0 and fall back to the
  // base rates.
  const RawModel& luna = builtin_model("chatgpt", "gpt-6-luna");
  const RawModel& opus = builtin_model("anthropic", "claude-opus-5");
  struct Case {
    std::string name;
    const RawModel& model;
    agent::Usage usage;
    agent::Cost expected;
  } cases[] = {
      {"a prompt of exactly the threshold takes the base rates", luna,
       {.input = 200000, .output = 1000, .cache_read = 50000, .cache_write = 22000},
       {0.02, 0.0005, 0.0005, 0.00275, 0.02375}},
      {"one token more takes the tier for every part", luna,
       {.input = 200001, .output = 1000, .cache_read = 50000, .cache_write = 22000},
       {0.04000020000000001, 0.00075, 0.001, 0.0055, 0.047250200000000006}},
      {"a model without tiers", opus,
       {.input = 123456, .output = 7890, .cache_read = 1000000, .cache_write = 33333},
       {0.61728, 0.19725, 0.5, 0.20833125000000002, 1.52286125}},
      {"no tokens", luna, {}, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {"a prompt too large to count stays above every threshold", luna,
       {.input = std::numeric_limits<std::uint64_t>::max(), .output = 3, .cache_read = 1},
       {3689348814741.9106, 2.25e-06, 2e-08, 0.0, 3689348814741.9106}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_cost(c.model, c.usage), c.expected) << c.name;
  }
}

// A tier applies only when the prompt is strictly above its threshold, and the order of the list
// matters only between equal thresholds.
TEST(ComputeCost, TakesTheLargestThresholdBelowThePromptTheEarlierOnTies) {
  const auto flat = [](double rate) { return Rates{rate, rate, rate, rate}; };
  RawModel model{.provider = "p", .id = "m", .rates = flat(9)};
  // Each tier has its own flat rate, so the cost tells which was chosen: an input of 150 costing
  // 0.00075 means rate 5, the tier at 120.
  model.tiers = {{100, flat(1)}, {100, flat(2)}, {50, flat(3)}, {200, flat(4)}, {120, flat(5)}};
  struct Case {
    std::uint64_t input;
    double expected;
  } cases[] = {
      {50, 0.00045},                // base
      {100, 0.00030000000000000003}, // above 50 only
      {101, 0.000101},              // the first of the two at 100
      {150, 0.00075},               // 120, listed after 200
      {201, 0.0008039999999999999}, // 200
  };
  for (const Case& c : cases) {
    const agent::Cost cost = compute_cost(model, {.input = c.input});
    EXPECT_EQ(cost.input, c.expected) << c.input;
    // The other counts are zero, so the total must equal the input cost.
    EXPECT_EQ(cost.total, c.expected) << c.input;
  }
}

}  // namespace
}  // namespace zelto::models
