// Schedules and run times in words, with a 12-hour clock in local time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runner/src/state/schedule/cron_schedule.hpp"
#include "runner/src/bots/schedule/local_zone.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::schedule {

// "Every 30 minutes", "Weekdays at 9:00 AM", "On the 1st and 15th of every
// month at 9:00 AM"; "Cron {text}" for what the words cannot say.
std::string describe_interval(std::int64_t seconds);
std::string describe_cron(const CronSchedule& cron);

// "today 5:00 PM", "tomorrow 9:00 AM", "Friday 9:00 AM" within the week,
// else "2027-01-15 9:00 AM" (also for any earlier day).
std::string describe_run_time(std::int64_t at, std::int64_t now, LocalZone& zone);

// "9:00 AM", "12:00 AM" for midnight, "12:30 PM" for half past noon.
std::string format_clock_time(unsigned hour, unsigned minute);
// "1st", "2nd", "3rd", "4th", "11th", "21st".
std::string ordinal_day(unsigned n);
// Day names of weekday numbers, 0 being Sunday.
std::vector<std::string> describe_weekdays(std::span<const unsigned> weekdays);

}  // namespace zelto::schedule
