/*
 * Puts intervals, cron schedules and run times into English. A cron schedule's bit sets are
 * expanded into ascending lists and tried against a few known shapes, the day part first and then
 * the times; one that fits no shape is shown as its raw text. Run times are worded by the distance
 * between local midnights.
 */
#include "runner/src/bots/schedule/schedule_words.hpp"

#include <array>
#include <bit>

#include <fmt/format.h>

#include "runner/src/bots/turn/turn_texts.hpp"

namespace zelto::schedule {
namespace {

constexpr std::array<std::string_view, 7> day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// The set bits of `bits` below `limit`, ascending.
std::vector<unsigned> members(std::uint64_t bits, unsigned limit) {
  std::vector<unsigned> out;
  for (unsigned i = 0; i < limit; ++i) {
    if (bits >> i & 1u) out.push_back(i);
  }
  return out;
}

// Whether `values` is exactly 0, step, 2 step, ... for the n values over a
// cycle of `cycle`, with n dividing the cycle.
bool evenly_spread(const std::vector<unsigned>& values, unsigned cycle) {
  const auto n = static_cast<unsigned>(values.size());
  if (n == 0 || cycle % n != 0) return false;
  // The values 0, 15, 30, 45 over 60 give n = 4 and step 15, and pass. Every seventh minute gives
  // nine values, and 60 % 9 is not 0, so it fails, as the gap at the end of the hour differs.
  const unsigned step = cycle / n;
  for (unsigned i = 0; i < n; ++i) {
    if (values[i] != i * step) return false;
  }
  return true;
}

std::string cron_text(const CronSchedule& cron) { return "Cron " + cron.text; }

// The day part of a cron schedule: empty for every day, none when only the
// raw text can say it.
std::optional<std::string> day_part(const CronSchedule& cron) {
  const std::vector<unsigned> weekdays = members(cron.weekdays, 7);
  if (cron.weekday_restricted && cron.day_restricted) return std::nullopt;
  // A restricted weekday field that still lists seven days falls through to the empty string and
  // reads as every day.
  if (cron.weekday_restricted && weekdays.size() < 7) {
    if (weekdays.size() == 1) return "Every " + std::string(day_names[weekdays[0]]);
    if (weekdays == std::vector<unsigned>{0, 6}) return std::string("Weekends");
    if (weekdays == std::vector<unsigned>{1, 2, 3, 4, 5}) return std::string("Weekdays");
    return turn::join_with_and(describe_weekdays(weekdays));
  }
  if (cron.day_restricted) {
    std::vector<std::string> days;
    // Bit d stands for day d, so the limit must be 32 to reach the 31st.
    for (const unsigned d : members(cron.days, 32)) days.push_back(ordinal_day(d));
    return "On the " + turn::join_with_and(days) + " of every month";
  }
  return std::string();
}

}  // namespace

std::string describe_interval(std::int64_t seconds) {
  // The largest unit that divides evenly wins: 172800 is "Every 2 days", 90000 is "Every 25 hours"
  // and 5400 is "Every 90 minutes".
  if (seconds % 86400 == 0) return seconds == 86400 ? "Every day" : fmt::format("Every {} days", seconds / 86400);
  if (seconds % 3600 == 0) return seconds == 3600 ? "Every hour" : fmt::format("Every {} hours", seconds / 3600);
  return fmt::format("Every {} minutes", seconds / 60);
}

std::string describe_cron(const CronSchedule& cron) {
  // 0x1FFE has bits 1 to 12 set, one for each month. The phrases below have no place for a month,
  // so a narrower set keeps the raw text.
  if (cron.months != 0x1FFE) return cron_text(cron);
  const std::optional<std::string> days = day_part(cron);
  if (!days) return cron_text(cron);
  const std::vector<unsigned> minutes = members(cron.minutes, 60);
  const std::vector<unsigned> hours = members(cron.hours, 24);
  const bool every_day = days->empty();
  if (minutes.size() == 1) {
    const unsigned minute = minutes[0];
    if (hours.size() == 24) {
      if (!every_day) return cron_text(cron);
      return minute == 0 ? "Every hour" : fmt::format("Every hour at :{:02}", minute);
    }
    // Hours 0, 6, 12 and 18 at minute 0 become "Every 6 hours". Without the lower bound of two, a
    // lone midnight would read "Every 24 hours" instead of "Every day at 12:00 AM".
    if (minute == 0 && hours.size() >= 2 && every_day && evenly_spread(hours, 24)) {
      return fmt::format("Every {} hours", 24 / hours.size());
    }
    if (!hours.empty() && hours.size() <= 3) {
      std::vector<std::string> times;
      for (const unsigned h : hours) times.push_back(format_clock_time(h, minute));
      return (every_day ? "Every day" : *days) + " at " + turn::join_with_and(times);
    }
  }
  if (hours.size() == 24 && every_day && evenly_spread(minutes, 60)) {
    return fmt::format("Every {} minutes", 60 / minutes.size());
  }
  return cron_text(cron);
}

std::string describe_run_time(std::int64_t at, std::int64_t now, LocalZone& zone) {
  const LocalFields local = zone.fields(at);
  const std::string time = format_clock_time(local.hour, local.minute);
  // Midnights are compared rather than the times themselves, so 1 AM seen from 11 PM the evening
  // before is "tomorrow" although only two hours away.
  const std::int64_t diff = zone.midnight_of(at) - zone.midnight_of(now);
  if (diff == 0) return "today " + time;
  // 129600 seconds is 36 hours, halfway between one and two days, so a 23- or 25-hour day still
  // counts as one day.
  if (diff > 0 && diff <= 129'600) return "tomorrow " + time;
  if (diff > 0 && diff <= 604'799) return std::string(day_names[local.weekday]) + " " + time;
  return fmt::format("{:04}-{:02}-{:02} {}", local.year, local.month, local.day, time);
}

std::string format_clock_time(unsigned hour, unsigned minute) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const unsigned twelve = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", twelve, minute, hour < 12 ? "AM" : "PM");
}

std::string ordinal_day(unsigned n) {
  // 11, 12 and 13 must be caught before the last digit is looked at, or they would become "11st",
  // "12nd" and "13rd".
  if (n % 100 >= 11 && n % 100 <= 13) return std::to_string(n) + "th";
  switch (n % 10) {
    case 1: return std::to_string(n) + "st";
    case 2: return std::to_string(n) + "nd";
    case 3: return std::to_string(n) + "rd";
    default: return std::to_string(n) + "th";
  }
}

std::vector<std::string> describe_weekdays(std::span<const unsigned> weekdays) {
  std::vector<std::string> names;
  for (const unsigned d : weekdays) names.emplace_back(day_names[d % 7]);
  return names;
}

}  // namespace zelto::schedule
