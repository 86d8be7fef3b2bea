/*
 * Folds one usage record into a running total in place, sending token counts through add_tokens
 * and adding costs directly.
 */
#include "agent/src/compaction/usage_sum.hpp"

#include "agent/src/compaction/saturating.hpp"

namespace zelto::agent {

void add_usage(Usage& total, const Usage& more) {
  total.input = add_tokens(total.input, more.input);
  total.output = add_tokens(total.output, more.output);
  total.cache_read = add_tokens(total.cache_read, more.cache_read);
  total.cache_write = add_tokens(total.cache_write, more.cache_write);
  total.total_tokens = add_tokens(total.total_tokens, more.total_tokens);
  // When both sides lack the count it stays absent, which keeps "not given" distinct from zero;
  // absent plus 5 gives 5.
  if (total.reasoning_tokens || more.reasoning_tokens) {
    total.reasoning_tokens = add_tokens(total.reasoning_tokens.value_or(0), more.reasoning_tokens.value_or(0));
  }
  total.cost.input += more.cost.input;
  total.cost.output += more.cost.output;
  total.cost.cache_read += more.cost.cache_read;
  total.cost.cache_write += more.cost.cache_write;
  total.cost.total += more.cost.total;
}

}  // namespace zelto::agent
