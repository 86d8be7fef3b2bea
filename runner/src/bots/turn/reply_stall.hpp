// How long a turn waits for the next event of a model's reply.
#pragma once

#include <chrono>

#include "runner/src/state/app/app_fields.hpp"

namespace zelto::turn {

// The agent loop's stall limit, or a shorter one in whole seconds from
// ZELTO_REPLY_STALL_SECONDS, which is for tests: they wait out a silent
// provider in seconds instead of minutes. A value that is not a whole
// number from 1 to the limit is ignored.
std::chrono::seconds turn_reply_stall_limit(const app::App& app);

}  // namespace zelto::turn
