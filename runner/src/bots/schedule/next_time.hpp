// When a cron schedule is next due.
#pragma once

#include <cstdint>
#include <optional>

#include "runner/src/state/schedule/cron_schedule.hpp"
#include "runner/src/bots/schedule/local_zone.hpp"

namespace zelto::schedule {

// How far ahead a search looks: 732 days, so a 29 February is always found.
inline constexpr std::int64_t cron_search_window = 63'244'800;

// The first whole minute strictly after `after` whose local time matches
// every field; none within the window. Skips whole days and hours that do
// not match, so a search makes at most a few thousand conversions.
std::optional<std::int64_t> next_cron_time(const CronSchedule& cron, std::int64_t after, LocalZone& zone);

}  // namespace zelto::schedule
