// Local calendar time of a time zone from the system's zone database:
// Unix seconds to local fields and local midnights back to Unix seconds.
#pragma once

#include <cstdint>
#include <memory>

#include <date/date.h>

#include "runner/src/bots/schedule/zone_file.hpp"

namespace zelto::schedule {

struct LocalFields {
  int year = 1970;
  unsigned month = 1;    // 1..12
  unsigned day = 1;      // 1..31
  unsigned weekday = 4;  // 0 is Sunday
  unsigned hour = 0;
  unsigned minute = 0;
};

// The times a zone reads: years 1 to 9999. Times outside are read as the
// nearest of these, so a stored time from a hostile or broken record cannot
// overflow the calendar arithmetic.
inline constexpr std::int64_t earliest_local_time = -62'135'596'800;  // 0001-01-01
inline constexpr std::int64_t latest_local_time = 253'402'300'799;    // 9999-12-31 23:59:59

// A zone to read local times in; no zone stands for UTC. Converting a time
// looks the zone's offset up once per stretch between two offset changes and
// keeps it, so one object serves one task's run of nearby times.
class LocalZone {
 public:
  explicit LocalZone(std::shared_ptr<const TimeZone> zone) : zone_(std::move(zone)) {}

  LocalFields fields(std::int64_t t);
  // Unix time of the local midnight that begins t's day.
  std::int64_t midnight_of(std::int64_t t);
  // Unix time of the local midnight that begins the calendar day after t's.
  std::int64_t next_midnight(std::int64_t t);
  // Unix time of the local midnight that begins the month after t's.
  std::int64_t next_month_start(std::int64_t t);

 private:
  std::int64_t offset_at(std::int64_t t);
  // Unix time of a local day's midnight; a midnight the clocks skip is the
  // moment they skip to, a repeated one its first occurrence.
  std::int64_t from_local_day(date::local_days day);

  std::shared_ptr<const TimeZone> zone_;
  std::int64_t begin_ = 1, end_ = 0;  // the cached stretch [begin_, end_)
  std::int64_t offset_ = 0;
};

// The Runner's zone: the one TZ names when the database knows it, else the
// system's own; none (UTC) when neither can be read. Each zone is read
// once into `zones`.
std::shared_ptr<const TimeZone> local_time_zone(ZoneCache& zones);

}  // namespace zelto::schedule
