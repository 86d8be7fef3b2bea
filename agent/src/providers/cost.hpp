// The money cost of one reply's token usage at a catalog model's prices.
#pragma once

#include "agent/src/messages/usage.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::models {

// The prompt is input + cache_read + cache_write tokens (output does not
// count). The tier with the largest threshold strictly below the prompt
// (the earlier of equal ones) replaces all four base rates, output included.
// Each part is tokens × (rate ÷ 1,000,000), the division first; the total is
// ((input + output) + cache_read) + cache_write. Never fails.
agent::Cost compute_cost(const RawModel& model, const agent::Usage& usage);

}  // namespace zelto::models
