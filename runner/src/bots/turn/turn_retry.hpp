// How a bot's turn, and the model calls made on its behalf, retry a provider
// that fails for a while: three more tries, from one second up to a minute.
#pragma once

#include "agent/src/retry/retry_policy.hpp"

namespace zelto::turn {

inline agent::RetryPolicy turn_retry_policy() { return agent::RetryPolicy{true, 3, 1000, 60000}; }

}  // namespace zelto::turn
