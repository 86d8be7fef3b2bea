/*
 * Answers questions about schedules by passing them to the parser, the wording code or the
 * due-time search. A schedule with interval_seconds set counts as an interval and its cron text is
 * ignored; otherwise that text is parsed anew on each call. Calls that need local time build their
 * own LocalZone around zone(), so its offset cache lives for one call.
 */
#include "runner/src/bots/schedule/calendar_schedules.hpp"

#include <limits>

#include "runner/src/state/schedule/cron_schedule.hpp"
#include "runner/src/bots/schedule/local_zone.hpp"
#include "runner/src/bots/schedule/next_time.hpp"
#include "runner/src/state/schedule/schedule_grammar.hpp"
#include "runner/src/bots/schedule/schedule_words.hpp"

namespace zelto::schedule {

std::shared_ptr<const TimeZone> CalendarSchedules::zone() const { return fixed_ ? zone_ : local_time_zone(zones_); }

Result<roster::Schedule> CalendarSchedules::parse_schedule(std::string_view text) const {
  return schedule::parse_schedule(text);
}

std::string CalendarSchedules::describe_schedule(const roster::Schedule& schedule) const {
  if (schedule.interval_seconds) return describe_interval(*schedule.interval_seconds);
  auto cron = parse_cron(schedule.cron);
  if (!cron.ok()) return "Cron " + schedule.cron;
  return describe_cron(*cron);
}

std::optional<std::int64_t> CalendarSchedules::next_schedule_time(const roster::Schedule& schedule,
                                                                  std::int64_t after) const {
  if (schedule.interval_seconds) {
    std::int64_t next = 0;
    // An interval counts elapsed seconds, not clock time: 86400 added across an offset change
    // lands at another local hour. A sum beyond int64 gives no time.
    if (__builtin_add_overflow(after, *schedule.interval_seconds, &next)) return std::nullopt;
    return next;
  }
  auto cron = parse_cron(schedule.cron);
  if (!cron.ok()) return std::nullopt;
  LocalZone local(zone());
  return next_cron_time(*cron, after, local);
}

std::string CalendarSchedules::describe_run_time(std::int64_t time, std::int64_t now) const {
  LocalZone local(zone());
  return schedule::describe_run_time(time, now, local);
}

}  // namespace zelto::schedule
