// How routines' schedules are read, described and stepped, and which
// routine runs now: where the routine scheduler plugs in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

// A schedule that parsed: a fixed interval of whole seconds, or a cron text
// kept as written.
struct Schedule {
  std::optional<std::int64_t> interval_seconds;
  std::string cron;
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

class ScheduleService {
 public:
  virtual ~ScheduleService() = default;

  // The schedule grammar's reading of the text, or its error text.
  virtual Result<Schedule> parse_schedule(std::string_view text) const = 0;
  // The schedule in words; never fails.
  virtual std::string describe_schedule(const Schedule& schedule) const = 0;
  // The first time of the schedule strictly after `after` (whole seconds
  // since 1970), none when it has no later time.
  virtual std::optional<std::int64_t> next_schedule_time(const Schedule& schedule, std::int64_t after) const = 0;
  // A run time in words against `now` (both whole seconds since 1970), in
  // the Runner's local time.
  virtual std::string describe_run_time(std::int64_t time, std::int64_t now) const = 0;
};

// The stored form of a parsed schedule: a cron text as written; an
// interval as "every {n}d" for whole days, "every {n}m" when not whole
// hours, else "every {n}h".
std::string canonical_schedule_text(const Schedule& schedule);

// The App's schedule service.
ScheduleService& schedule_service(const app::App& app);

}  // namespace zelto::roster
