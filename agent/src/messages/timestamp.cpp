#include "agent/src/messages/timestamp.hpp"

namespace zelto::agent {

TimestampMs timestamp_ms_of(std::chrono::system_clock::time_point wall_time) {
  const auto since_epoch = wall_time.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

TimestampMs now_ms() {
  // TODO(clock seam): read the wall clock through the foundation's clock.
  return timestamp_ms_of(std::chrono::system_clock::now());
}

}  // namespace zelto::agent
