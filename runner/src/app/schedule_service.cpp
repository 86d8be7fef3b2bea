/*
 * Turns interval schedules into seconds and back into text, and adds them to a time to find the
 * next run. Parsing accepts only "every", a count and a unit of m, h or d; a cron schedule passes
 * through the text functions but gets no next time here. Run times are worded by local calendar
 * day.
 */
#include "runner/src/app/schedule_service.hpp"

#include <charconv>
#include <limits>

#include "runner/src/memory/local_time.hpp"
#include "runner/src/runner_tools/local_clock_text.hpp"

namespace zelto::app {

// Picks the largest unit that divides the interval evenly: 86400 gives "every 1d", 90000 "every
// 25h" and 5400 "every 90m". Intervals should be whole minutes, as parse_schedule yields, since
// the minute form drops leftover seconds.
std::string canonical_schedule_text(const Schedule& schedule) {
  if (!schedule.interval_seconds) return schedule.cron;
  const std::int64_t n = *schedule.interval_seconds;
  if (n % 86400 == 0) return "every " + std::to_string(n / 86400) + "d";
  if (n % 3600 != 0) return "every " + std::to_string(n / 60) + "m";
  return "every " + std::to_string(n / 3600) + "h";
}

Result<Schedule> IntervalScheduleService::parse_schedule(std::string_view text) const {
  constexpr std::string_view prefix = "every ";
  const auto refuse = [&] { return fail("Unknown schedule: " + std::string(text)); };
  // The shortest text that can pass has one digit and one unit letter after the prefix.
  if (!text.starts_with(prefix) || text.size() < prefix.size() + 2) return refuse();
  const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // from_chars stops at the first character that is not a digit, so the end check refuses text
  // such as "every 5xm".
  if (error != std::errc{} || end != digits.data() + digits.size() || count <= 0) return refuse();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return refuse();
  }
  // Dividing first keeps the product from overflowing. The floor is five minutes: "every 4m" is
  // 240 seconds and refused, "every 5m" is 300 and accepted.
  if (count > std::numeric_limits<std::int64_t>::max() / unit || count * unit < 300) return refuse();
  return Schedule{count * unit, {}};
}

std::string IntervalScheduleService::describe_schedule(const Schedule& schedule) const {
  return canonical_schedule_text(schedule);
}

std::optional<std::int64_t> IntervalScheduleService::next_schedule_time(const Schedule& schedule,
                                                                        std::int64_t after) const {
  if (!schedule.interval_seconds) return std::nullopt;
  // A saturated time near the integer's maximum yields no next run instead of overflowing.
  if (after > std::numeric_limits<std::int64_t>::max() - *schedule.interval_seconds) return std::nullopt;
  return after + *schedule.interval_seconds;
}

std::string IntervalScheduleService::describe_run_time(std::int64_t time, std::int64_t now) const {
  // An hour past 24 hours lands in the next day whatever daylight saving
  // does to this one.
  const auto next_midnight = [](std::int64_t midnight) { return memory::start_of_local_day(midnight + 86400 + 3600); };
  const std::int64_t today = memory::start_of_local_day(now);
  const std::int64_t tomorrow = next_midnight(today);
  const runner_tools::LocalDateAndTime local = runner_tools::local_date_and_time(time);
  // Each day includes its first midnight and excludes the next; times before today fall through to
  // the full date.
  if (time >= today && time < tomorrow) return "today " + local.time;
  if (time >= tomorrow && time < next_midnight(tomorrow)) return "tomorrow " + local.time;
  return local.date + " " + local.time;
}

}  // namespace zelto::app
