/*
 * Turns Unix seconds into local calendar fields and local midnights back into Unix seconds. Times
 * are first clamped to the supported years, then shifted by the zone's offset, and the calendar
 * arithmetic runs on the shifted value. offset_at keeps the last stretch it looked up, so even a
 * plain conversion changes the object, and a LocalZone shared between threads would need a lock.
 */
#include "runner/src/bots/schedule/local_zone.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace zelto::schedule {
namespace {

using std::chrono::seconds;

std::int64_t clamp_seconds(seconds s) { return static_cast<std::int64_t>(s.count()); }

std::int64_t in_range(std::int64_t t) { return std::clamp(t, earliest_local_time, latest_local_time); }

}  // namespace

std::int64_t LocalZone::offset_at(std::int64_t t) {
  t = in_range(t);
  if (zone_ == nullptr) return 0;
  // The cache starts as [1, 0), which holds no time, so the first call looks the zone up. A t
  // equal to end_ belongs to the next stretch.
  if (t >= begin_ && t < end_) return offset_;
  const TimeZone::Stretch stretch = zone_->at(t);
  begin_ = stretch.begin;
  end_ = stretch.end;
  offset_ = stretch.offset;
  return offset_;
}

LocalFields LocalZone::fields(std::int64_t t) {
  t = in_range(t);
  const std::int64_t local = t + offset_at(t);
  const date::local_seconds at{seconds(local)};
  const date::local_days day = date::floor<date::days>(at);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> clock(at - day);
  LocalFields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<unsigned>(ymd.month());
  f.day = static_cast<unsigned>(ymd.day());
  f.weekday = date::weekday(day).c_encoding();
  f.hour = static_cast<unsigned>(clock.hours().count());
  f.minute = static_cast<unsigned>(clock.minutes().count());
  return f;
}

std::int64_t LocalZone::from_local_day(date::local_days day) {
  const date::local_seconds midnight(day);
  const std::int64_t local = clamp_seconds(midnight.time_since_epoch());
  if (zone_ == nullptr) return local;
  // Unique and repeated midnights take the first offset; a skipped one
  // does too, which lands on the moment the clocks jump to.
  return local - zone_->first_offset_at_local(local);
}

std::int64_t LocalZone::midnight_of(std::int64_t t) {
  t = in_range(t);
  const date::local_seconds at{seconds(t + offset_at(t))};
  return from_local_day(date::floor<date::days>(at));
}

std::int64_t LocalZone::next_midnight(std::int64_t t) {
  t = in_range(t);
  const date::local_seconds at{seconds(t + offset_at(t))};
  // The day is added in the calendar, not as 86400 seconds, because a day with a one-hour clock
  // change lasts 23 or 25 hours.
  return from_local_day(date::floor<date::days>(at) + date::days(1));
}

std::int64_t LocalZone::next_month_start(std::int64_t t) {
  t = in_range(t);
  const date::local_seconds at{seconds(t + offset_at(t))};
  const date::year_month_day ymd(date::floor<date::days>(at));
  // Dropping the day first avoids dates such as 31 February, and the month carries into the year:
  // December 2026 gives January 2027.
  const date::year_month next = date::year_month(ymd.year(), ymd.month()) + date::months(1);
  return from_local_day(date::local_days(next / 1));
}

std::shared_ptr<const TimeZone> local_time_zone(ZoneCache& zones) {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    // A leading colon is dropped, so ":Europe/Berlin" reads as "Europe/Berlin".
    if (name.starts_with(':')) name.remove_prefix(1);
    // A POSIX rule or unknown name falls back to the system's zone.
    if (std::shared_ptr<const TimeZone> zone = zones.named(name)) return zone;
  }
  return zones.system();
}

}  // namespace zelto::schedule
