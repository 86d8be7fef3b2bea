/*
 * Keeps the routines in the roster state and works out when each runs next. Every change follows
 * one path: open a RosterEdit, alter the list under the state lock, release the lock, then commit.
 * Readers get copies, so they can use a routine after the lock is gone. Run times count from the
 * later of the last run and the moment of enabling, and routine_view joins them with the live
 * running state for display.
 */
#include "runner/src/app/routines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/src/base/uuid.hpp"
#include "runner/src/app/roster_changes.hpp"

namespace zelto::app {
namespace {

// Whole seconds of a stored time: not a number counts as 0, beyond the
// range saturates.
std::int64_t whole_seconds(double time) {
  if (std::isnan(time)) return 0;
  // Converting a double outside the integer's range is undefined in C++, so the bounds sit just
  // inside the limits of about 9.223e18 and the cast below sees only values that fit.
  if (time >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (time <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time);
}

// Shared path of the single-routine edits: finds the routine by id, applies `change` to it in
// place and returns a copy of the result. `change` runs under the state lock, so it must be short
// and must not lock the state itself; callers read the clock beforehand. An unknown id fails
// before the commit, and a failed commit is returned in place of the routine.
template <class Change>
Result<roster::Routine> change_routine(App& app, std::string_view routine_id, Change change) {
  RosterEdit edit(app);
  std::optional<roster::Routine> changed = app.state.with_lock([&](RosterState& s) -> std::optional<roster::Routine> {
    const auto found = std::find_if(s.routines.begin(), s.routines.end(),
                                    [&](const roster::Routine& r) { return r.id == routine_id; });
    if (found == s.routines.end()) return std::nullopt;
    change(*found);
    return *found;
  });
  if (!changed) return fail(std::string(unknown_routine_text));
  ZELTO_TRY_STATUS(edit.commit());
  return std::move(*changed);
}

}  // namespace

std::optional<roster::Routine> find_routine(App& app, std::string_view routine_id) {
  return app.state.with_lock([&](const RosterState& s) -> std::optional<roster::Routine> {
    for (const auto& routine : s.routines) {
      if (routine.id == routine_id) return routine;
    }
    return std::nullopt;
  });
}

Result<roster::Routine> add_routine(App& app, roster::Routine routine) {
  const bool known_bot = app.state.with_lock([&](const RosterState& s) {
    return std::any_of(s.bots.begin(), s.bots.end(), [&](const roster::Bot& b) { return b.id == routine.bot_id; });
  });
  if (!known_bot) return fail("Unknown bot");
  // A caller's own id is kept; otherwise the id is "rt-" and the first 8 characters of a random
  // UUID.
  if (routine.id.empty()) routine.id = "rt-" + random_uuid().substr(0, 8);
  const double now = app.clock.wall_seconds();
  // A time of 0 counts as not given, so a routine that arrives with its own times keeps them.
  if (routine.created_at == 0) routine.created_at = now;
  if (routine.enabled_at == 0) routine.enabled_at = now;
  RosterEdit edit(app);
  // The duplicate check and the insertion share one lock, so two calls with the same id cannot
  // both add it.
  const bool added = app.state.with_lock([&](RosterState& s) {
    if (std::any_of(s.routines.begin(), s.routines.end(), [&](const roster::Routine& r) { return r.id == routine.id; })) {
      return false;
    }
    s.routines.push_back(routine);
    return true;
  });
  if (!added) return fail(std::string(routine_id_exists_text));
  ZELTO_TRY_STATUS(edit.commit());
  return routine;
}

Result<roster::Routine> set_routine_enabled(App& app, std::string_view routine_id, bool enabled) {
  const double now = app.clock.wall_seconds();
  return change_routine(app, routine_id, [&](roster::Routine& r) {
    // Only a change from off to on restarts the count; enabling a routine that is already on
    // leaves its next run where it was.
    if (enabled && !r.is_enabled) r.enabled_at = now;
    r.is_enabled = enabled;
    // Cleared in both directions: a routine switched off by this call does not keep the reason of
    // an earlier automatic pause.
    r.paused_reason.reset();
  });
}

Result<roster::Routine> pause_routine_away(App& app, std::string_view routine_id) {
  return change_routine(app, routine_id, [&](roster::Routine& r) {
    r.is_enabled = false;
    r.paused_reason = std::string(roster::routine_paused_away);
  });
}

Result<roster::Routine> apply_routine_edit(App& app, std::string_view routine_id, const RoutineEdit& edit) {
  const double now = app.clock.wall_seconds();
  return change_routine(app, routine_id, [&](roster::Routine& r) {
    if (edit.name) r.name = *edit.name;
    if (edit.prompt) r.prompt = *edit.prompt;
    if (edit.schedule) {
      r.schedule = canonical_schedule_text(*edit.schedule);
      // A new schedule counts from the edit, not from an older enabling, even while the routine is
      // disabled.
      r.enabled_at = now;
    }
    if (edit.check) r.check = *edit.check;
    // Comes after the assignment, so removal wins when an edit carries both a new check and
    // remove_check.
    if (edit.remove_check) r.check.reset();
  });
}

Result<roster::Routine> set_routine_last_run(App& app, std::string_view routine_id) {
  const double now = app.clock.wall_seconds();
  return change_routine(app, routine_id, [&](roster::Routine& r) { r.last_run_at = now; });
}

Result<roster::Routine> set_routine_outcome(App& app, std::string_view routine_id, std::string outcome) {
  return change_routine(app, routine_id, [&](roster::Routine& r) { r.last_outcome = std::move(outcome); });
}

Status delete_routine(App& app, std::string_view routine_id) {
  RosterEdit edit(app);
  const std::size_t removed = app.state.with_lock(
      [&](RosterState& s) { return std::erase_if(s.routines, [&](const roster::Routine& r) { return r.id == routine_id; }); });
  if (removed == 0) return fail(std::string(unknown_routine_text));
  return edit.commit();
}

std::vector<roster::Routine> routines_for_bot(App& app, std::string_view bot_id) {
  std::vector<roster::Routine> routines = app.state.with_lock([&](const RosterState& s) {
    std::vector<roster::Routine> own;
    for (const auto& routine : s.routines) {
      if (routine.bot_id == bot_id) own.push_back(routine);
    }
    return own;
  });
  // A stable sort keeps routines with equal creation times in their roster order.
  std::stable_sort(routines.begin(), routines.end(),
                   [](const roster::Routine& a, const roster::Routine& b) { return a.created_at < b.created_at; });
  return routines;
}

// The next run strictly by schedule, or none for a disabled routine or a schedule that does not
// parse. The count starts from the latest of `time`, the last run and the enabling. With an hourly
// interval, a last run at 1000, enabling at 5000 and `time` 2000, the base is 5000 and the result
// 8600.
std::optional<std::int64_t> next_routine_run(const ScheduleService& schedules, const roster::Routine& routine,
                                             std::int64_t time) {
  if (!routine.is_enabled) return std::nullopt;
  auto schedule = schedules.parse_schedule(routine.schedule);
  if (!schedule.ok()) return std::nullopt;
  const std::int64_t base = std::max(whole_seconds(routine.last_run_at.value_or(0)), whole_seconds(routine.enabled_at));
  return schedules.next_schedule_time(*schedule, std::max(time, base));
}

// Reads the time stamped for the routine in routine_runs, while is_routine_running searches the
// turns in running_turns; the two maps are locked separately and may differ for a moment.
std::optional<double> lookup_running_routine(App& app, std::string_view routine_id) {
  return app.routine_runs.with_lock([&](const std::map<std::string, double>& runs) -> std::optional<double> {
    const auto found = runs.find(std::string(routine_id));
    return found == runs.end() ? std::nullopt : std::optional(found->second);
  });
}

bool is_routine_running(App& app, std::string_view routine_id) {
  return app.running_turns.with_lock([&](const std::map<std::string, RunningTurn>& turns) {
    return std::any_of(turns.begin(), turns.end(), [&](const auto& entry) { return entry.second.routine_id == routine_id; });
  });
}

// The next run to display. While a run is stamped, it counts from that stamp. Otherwise an overdue
// time is returned as it is, unless the routine has a check: then the next time after now is
// given. For "every 5m" with a last run at 1000, enabling at 400 and now 1500, the due time is
// 1300; without a check the answer is 1300, with one it is 1800.
std::optional<std::int64_t> routine_next_run(App& app, const roster::Routine& routine) {
  const ScheduleService& schedules = *app.schedules;
  if (const auto stamp = lookup_running_routine(app, routine.id)) {
    return next_routine_run(schedules, routine, whole_seconds(*stamp));
  }
  const std::int64_t base = std::max(whole_seconds(routine.last_run_at.value_or(0)), whole_seconds(routine.enabled_at));
  const auto due = next_routine_run(schedules, routine, base);
  if (!due || !routine.check) return due;
  const std::int64_t now = whole_seconds(app.clock.wall_seconds());
  if (now < *due) return due;
  auto schedule = schedules.parse_schedule(routine.schedule);
  if (!schedule.ok()) return due;
  return schedules.next_schedule_time(*schedule, now).value_or(*due);
}

// Extends the stored form of the routine with computed fields. A schedule that does not parse
// shows its stored text and a null next_run_at, so the routine still appears.
json::Value routine_view(App& app, const roster::Routine& routine) {
  json::Value view = roster::write_routine_value(routine);
  auto schedule = app.schedules->parse_schedule(routine.schedule);
  view.as_object().set("schedule_text", schedule.ok() ? app.schedules->describe_schedule(*schedule) : routine.schedule);
  const auto next = routine_next_run(app, routine);
  view.as_object().set("next_run_at", next ? json::Value(*next) : json::Value());
  view.as_object().set("is_running", is_routine_running(app, routine.id));
  return view;
}

}  // namespace zelto::app
