/*
 * Converts a clock reading to a time point and time points to Unix numbers, which since_epoch
 * clamps at zero, or to RFC 3339 text, which is not clamped.
 */
#include "base/src/base/time.hpp"

#include <cstdio>

#include "base/src/base/async/clock.hpp"

namespace zelto {
namespace {

WallTime::duration since_epoch(WallTime time) {
  const auto duration = time.time_since_epoch();
  return duration.count() < 0 ? WallTime::duration::zero() : duration;
}

}  // namespace

WallTime wall_time(const Clock& clock) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(clock.since_epoch()));
}

double unix_seconds(WallTime time) { return std::chrono::duration<double>(since_epoch(time)).count(); }

std::int64_t unix_whole_seconds(WallTime time) {
  // The cast cuts toward zero, which equals rounding down here because the clamped value is not
  // negative: 1.9 s gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch(time)).count();
}

std::int64_t unix_millis(WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch(time)).count();
}

std::string rfc3339_micros(WallTime time) {
  using namespace std::chrono;
  // floor, unlike a cast, rounds down before the epoch too, so micros - day stays within one day:
  // one microsecond before the epoch prints as 1969-12-31T23:59:59.999999Z.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date(day);
  const hh_mm_ss clock(micros - day);
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
      static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
      static_cast<int>(clock.subseconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace zelto
