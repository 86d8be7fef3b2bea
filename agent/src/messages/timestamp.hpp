// Timestamps of the agent core: signed milliseconds since the Unix epoch.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelto {
class Clock;
}

namespace zelto::agent {

using TimestampMs = std::int64_t;

// Whole seconds times 1000 plus the sub-second nanoseconds divided by
// 1,000,000, the remainder dropped; 0 for a reading before 1970.
TimestampMs timestamp_ms_of(std::chrono::nanoseconds since_epoch);

// The wall time of `clock` now (code on an executor passes clock_of() of
// it, so tests run on their manual clock).
TimestampMs now_ms(const Clock& clock);

}  // namespace zelto::agent
