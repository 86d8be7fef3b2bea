// Timestamps of the agent core: signed milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelto::agent {

using TimestampMs = std::int64_t;

// Whole seconds times 1000 plus the sub-second nanoseconds divided by
// 1,000,000, the remainder dropped; 0 for a reading before 1970.
TimestampMs timestamp_ms_of(std::chrono::system_clock::time_point wall_time);

// The wall clock now, read through the clock seam (tests replace it).
TimestampMs now_ms();

}  // namespace zelto::agent
