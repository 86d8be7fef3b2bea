/*
 * Words the failure message for a reply whose stream went silent, choosing the unit from the
 * limit.
 */
#include "agent/src/messages/reply_bounds.hpp"

#include <fmt/format.h>

namespace zelto::agent {

std::string reply_stalled_text(std::chrono::seconds limit) {
  const long long seconds = limit.count();
  std::string span;
  // 300 gives "5 minutes", 60 "1 minute", 90 "90 seconds"; zero fails the first test and reads "0
  // seconds".
  if (seconds > 0 && seconds % 60 == 0) {
    const long long minutes = seconds / 60;
    span = fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  } else {
    span = fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("The provider sent nothing for {}, so the reply was ended.", span);
}

}  // namespace zelto::agent
