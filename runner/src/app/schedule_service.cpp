#include "runner/src/app/schedule_service.hpp"

#include <charconv>
#include <limits>

namespace zelto::app {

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
  if (!text.starts_with(prefix) || text.size() < prefix.size() + 2) return refuse();
  const std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  std::int64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc{} || end != digits.data() + digits.size() || count <= 0) return refuse();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return refuse();
  }
  if (count > std::numeric_limits<std::int64_t>::max() / unit || count * unit < 300) return refuse();
  return Schedule{count * unit, {}};
}

std::string IntervalScheduleService::describe_schedule(const Schedule& schedule) const {
  return canonical_schedule_text(schedule);
}

std::optional<std::int64_t> IntervalScheduleService::next_schedule_time(const Schedule& schedule,
                                                                        std::int64_t after) const {
  if (!schedule.interval_seconds) return std::nullopt;
  if (after > std::numeric_limits<std::int64_t>::max() - *schedule.interval_seconds) return std::nullopt;
  return after + *schedule.interval_seconds;
}

}  // namespace zelto::app
