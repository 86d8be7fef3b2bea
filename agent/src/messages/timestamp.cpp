/*
 * Turns clock readings into whole milliseconds; now_ms passes its clock's reading through
 * timestamp_ms_of.
 */
#include "agent/src/messages/timestamp.hpp"

#include "base/src/base/async/clock.hpp"

namespace zelto::agent {

TimestampMs timestamp_ms_of(std::chrono::nanoseconds since_epoch) {
  if (since_epoch.count() < 0) return 0;
  // 1,999,999 ns gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

TimestampMs now_ms(const Clock& clock) { return timestamp_ms_of(clock.since_epoch()); }

}  // namespace zelto::agent
