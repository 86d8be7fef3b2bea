// The Runner's schedule service: intervals and five-field cron schedules,
// due times and words in a time zone.
#pragma once

#include <memory>

#include "runner/src/bots/schedule/zone_file.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::schedule {

class CalendarSchedules final : public roster::ScheduleService {
 public:
  // Reads each call's local time in the zone TZ names, or the system's.
  CalendarSchedules() = default;
  // Always in `zone` (none is UTC), whatever TZ says.
  explicit CalendarSchedules(std::shared_ptr<const TimeZone> zone) : fixed_(true), zone_(std::move(zone)) {}

  Result<roster::Schedule> parse_schedule(std::string_view text) const override;
  std::string describe_schedule(const roster::Schedule& schedule) const override;
  std::optional<std::int64_t> next_schedule_time(const roster::Schedule& schedule, std::int64_t after) const override;
  std::string describe_run_time(std::int64_t time, std::int64_t now) const override;

 private:
  std::shared_ptr<const TimeZone> zone() const;

  bool fixed_ = false;
  std::shared_ptr<const TimeZone> zone_;
  // The zones TZ or the system named, each read once.
  mutable ZoneCache zones_;
};

}  // namespace zelto::schedule
