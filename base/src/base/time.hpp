// Timestamps: seconds since the Unix epoch, as records and files store them,
// and the RFC 3339 text of log lines. The current time comes from the clock
// seam (async/clock.hpp): `clock.wall_seconds()`, or wall_time(clock) for a
// time point.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zelto {

class Clock;

using WallTime = std::chrono::system_clock::time_point;

// The clock's wall time; the epoch itself when its system clock fails.
WallTime wall_time(const Clock& clock);

// Seconds since the Unix epoch with a fractional part; a time before the
// epoch reads as 0, as a failed clock does.
double unix_seconds(WallTime time);

// Whole seconds since the Unix epoch, fractions cut off; 0 before the epoch.
std::int64_t unix_whole_seconds(WallTime time);

// Whole milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t unix_millis(WallTime time);

// The time in UTC as RFC 3339 text with six fraction digits, cut (not
// rounded) to the microsecond: "2024-05-01T12:00:00.123456Z".
std::string rfc3339_micros(WallTime time);

}  // namespace zelto
