#include "runner/src/bots/schedule/next_time.hpp"

#include <algorithm>

namespace zelto::schedule {

std::optional<std::int64_t> next_cron_time(const CronSchedule& cron, std::int64_t after, LocalZone& zone) {
  // Past the last time the calendar reads there is nothing to find.
  if (after >= latest_local_time - cron_search_window || after < earliest_local_time) return std::nullopt;
  // The largest multiple of 60 not above `after`, rounding toward minus
  // infinity for times before 1970.
  const std::int64_t floor_minute = after - ((after % 60) + 60) % 60;
  std::int64_t t = floor_minute + 60;
  const std::int64_t end = after + cron_search_window;
  while (t <= end) {
    const LocalFields local = zone.fields(t);
    if (!(cron.months >> local.month & 1u)) {
      // No day of this month can match: go to the next one whole.
      t = std::max(zone.next_month_start(t), t + 60);
    } else if (!cron_day_matches(cron, local.day, local.month, local.weekday)) {
      // A zone's rules never move a midnight back past the time it starts
      // from; should one, the search still moves forward.
      t = std::max(zone.next_midnight(t), t + 60);
    } else if (!(cron.hours >> local.hour & 1u)) {
      t += 3600 - std::int64_t{local.minute} * 60;
    } else if (cron.minutes >> local.minute & 1u) {
      return t;
    } else {
      t += 60;
    }
  }
  return std::nullopt;
}

}  // namespace zelto::schedule
