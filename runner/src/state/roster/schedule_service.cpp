/*
 * Turns a schedule back into text with the largest unit that divides its interval: 172800 gives
 * "every 2d", 7200 "every 2h", 5400 "every 90m".
 */
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::roster {

std::string canonical_schedule_text(const Schedule& schedule) {
  if (!schedule.interval_seconds) return schedule.cron;
  const std::int64_t n = *schedule.interval_seconds;
  if (n % 86400 == 0) return "every " + std::to_string(n / 86400) + "d";
  if (n % 3600 != 0) return "every " + std::to_string(n / 60) + "m";
  return "every " + std::to_string(n / 3600) + "h";
}

}  // namespace zelto::roster
