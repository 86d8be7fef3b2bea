// Dates and recall time words as timestamps in the process's local time
// zone (TZ), through the C library's conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::memory {

// Seconds since the Unix epoch.
using Timestamp = std::int64_t;

// "2024-05-06" (year split off at the first "-", month at the second; each
// part a decimal number) and an optional "14:30" as local time, daylight
// saving decided by the system; out-of-range parts roll over (day 32 is in
// the next month). None for a text that is not such numbers or a time
// before the epoch.
std::optional<Timestamp> local_timestamp(std::string_view date, std::optional<std::string_view> time = std::nullopt);

// Local midnight of the day that holds `t`.
Timestamp start_of_local_day(Timestamp t);

// "today", "yesterday", "{n}h", "{n}d", "{n}w" (n hours, days or weeks
// before `now`, n an optionally signed integer) or a date: surrounding
// white space and case do not matter. None for anything else.
std::optional<Timestamp> parse_recall_time(std::string_view text, Timestamp now);

// The local times of one date, for reading many times of that day: a day
// whose UTC offset stays the same from midnight to the next midnight maps
// its times by addition, any other goes through local_timestamp.
class LocalDay {
 public:
  explicit LocalDay(std::string_view date);

  // local_timestamp(date).
  std::optional<Timestamp> midnight() const { return midnight_; }
  // local_timestamp(date, time).
  std::optional<Timestamp> at(std::string_view time) const;

 private:
  std::string date_;
  std::optional<Timestamp> midnight_;
  bool steady_ = false;
};

}  // namespace zelto::memory
