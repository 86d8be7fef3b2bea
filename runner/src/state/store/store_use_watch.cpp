/*
 * Compares a running call count with the one at the previous look to tell when use of the store
 * has stopped or dropped sharply.
 */
#include "runner/src/state/store/store_use_watch.hpp"

#include <algorithm>

namespace zelto::store {

bool StoreUseWatch::look(std::uint64_t calls_made) {
  const std::uint64_t since_look = calls_made - seen_;
  seen_ = calls_made;
  // The second test keeps a store that stays at rest from being released again at each look.
  const bool idle = since_look == 0 && calls_made != released_at_;
  // With a busiest stretch of 80 calls, 10 or fewer since the last look count as fallen.
  const bool fell = busiest_ >= burst_calls && since_look * 8 <= busiest_;
  if (idle || fell) {
    released_at_ = calls_made;
    // The peak starts over from the current stretch, so the burst just ended cannot trigger a
    // second release.
    busiest_ = since_look;
    return true;
  }
  busiest_ = std::max(busiest_, since_look);
  return false;
}

}  // namespace zelto::store
