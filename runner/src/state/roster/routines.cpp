/*
 * Keeps the routines in the roster state and works out when each runs next. A change takes a
 * RosterEdit first, alters the list under the state lock and commits once that lock is released; a
 * refusal returns before the commit, so nothing is saved or announced. Run marks live apart in
 * routine_runs, in memory only: a claim sets the check mark, and its end replaces that with a
 * start time from which the next run is then counted.
 */
#include "runner/src/state/roster/routines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

#include "base/src/base/uuid.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/quote_text.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::roster {
namespace {

using RoutineRuns = std::map<std::string, roster::RoutineRunMark>;

// Whether another routine of the bot (any id but `except_id`) has the name,
// ASCII letters folded.
bool name_taken(const RosterState& s, std::string_view bot_id, std::string_view name, std::string_view except_id) {
  // Leaving out the routine's own id lets it change just the case of its name, "daily" to "Daily".
  // The caller holds the state lock.
  return std::any_of(s.routines.begin(), s.routines.end(), [&](const roster::Routine& r) {
    return r.bot_id == bot_id && r.id != except_id && text::equal_ignoring_ascii_case(r.name, name);
  });
}

// `change` may refuse with an error text, leaving the routine as it was.
template <class Change>
Result<roster::Routine> change_routine(app::App& app, std::string_view routine_id, Change change) {
  // Comes before the state lock, as the room's lock order asks, and before the change, because a
  // failed save restores the lists as they stood here.
  RosterEdit edit(app);
  Result<roster::Routine> changed = app.roster.state.with_lock([&](RosterState& s) -> Result<roster::Routine> {
    const auto found = std::find_if(s.routines.begin(), s.routines.end(),
                                    [&](const roster::Routine& r) { return r.id == routine_id; });
    if (found == s.routines.end()) return fail(std::string(unknown_routine_text));
    // Chosen at compile time: a change that also takes the state may refuse by returning a text,
    // while one that takes the routine alone cannot.
    if constexpr (std::is_invocable_r_v<std::optional<std::string>, Change, roster::Routine&, const RosterState&>) {
      if (auto refused = change(*found, s)) return fail(std::move(*refused));
    } else {
      change(*found);
    }
    // Copied while the lock is held, since another thread may alter the list as soon as it is
    // released.
    return *found;
  });
  if (!changed.ok()) return changed;
  ZELTO_TRY_STATUS(edit.commit());
  return changed;
}

}  // namespace

std::int64_t whole_seconds(double time) {
  // The range tests precede the cast because converting a double that does not fit is undefined
  // behaviour; 9.2e18 lies just inside the 64-bit limit of about 9.223e18. In range the fraction
  // is dropped toward zero: 12.9 gives 12 and -1.5 gives -1.
  if (std::isnan(time)) return 0;
  if (time >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (time <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time);
}

std::string routine_name_taken_text(std::string_view name) {
  return routine_rename_taken_text(name) + " Pick another name or edit that one.";
}

std::string routine_rename_taken_text(std::string_view name) {
  return "A routine named " + text::quote_text(name) + " already exists.";
}

std::optional<roster::Routine> find_routine(app::App& app, std::string_view routine_id) {
  return app.roster.state.with_lock([&](const RosterState& s) -> std::optional<roster::Routine> {
    for (const auto& routine : s.routines) {
      if (routine.id == routine_id) return routine;
    }
    return std::nullopt;
  });
}

Result<roster::Routine> add_routine(app::App& app, roster::Routine routine) {
  const bool known_bot = app.roster.state.with_lock([&](const RosterState& s) {
    return std::any_of(s.bots.begin(), s.bots.end(), [&](const roster::Bot& b) { return b.id == routine.bot_id; });
  });
  if (!known_bot) return fail("Unknown bot");
  // A drawn id is short, so it passes through the same duplicate test below as an id the caller
  // chose.
  if (routine.id.empty()) routine.id = "rt-" + random_uuid().substr(0, 8);
  const double now = app.clock.wall_seconds();
  if (routine.created_at == 0) routine.created_at = now;
  // Zero means unset, so times the caller supplies are kept. Without a value here the next run
  // would be counted from 1970 and the new routine would be overdue at once.
  if (routine.enabled_at == 0) routine.enabled_at = now;
  RosterEdit edit(app);
  std::optional<std::string> refused = app.roster.state.with_lock([&](RosterState& s) -> std::optional<std::string> {
    if (std::any_of(s.routines.begin(), s.routines.end(), [&](const roster::Routine& r) { return r.id == routine.id; })) {
      return std::string(routine_id_exists_text);
    }
    const auto own = std::count_if(s.routines.begin(), s.routines.end(),
                                   [&](const roster::Routine& r) { return r.bot_id == routine.bot_id; });
    // Counted before the insertion: with 19 routines the bot gets its 20th, with 20 it is refused.
    if (static_cast<std::size_t>(own) >= max_routines_per_bot) return std::string(routine_limit_text);
    // No stored routine has this id after the test above, so the name is compared with every
    // routine of the bot.
    if (name_taken(s, routine.bot_id, routine.name, routine.id)) return routine_name_taken_text(routine.name);
    s.routines.push_back(routine);
    return std::nullopt;
  });
  if (refused) return fail(std::move(*refused));
  ZELTO_TRY_STATUS(edit.commit());
  return routine;
}

Result<roster::Routine> set_routine_enabled(app::App& app, std::string_view routine_id, bool enabled,
                                            const RoutineWriter& by) {
  const double now = app.clock.wall_seconds();
  return change_routine(app, routine_id, [&](roster::Routine& r) {
    // Setting the state it already has keeps enabled_at, so enabling twice does not move the base
    // of the next run and skip one that is due. Really switching on counts from now, so times
    // missed while off are not made up.
    if (enabled != r.is_enabled) {
      if (enabled) r.enabled_at = now;
      r.enabled_by_bot = by.bot_id;
    }
    r.is_enabled = enabled;
    // Cleared even when the switch did not move, so an explicit choice by the user or a bot
    // replaces an earlier pause.
    r.paused_reason.reset();
  });
}

Result<roster::Routine> pause_routine_away(app::App& app, std::string_view routine_id) {
  return change_routine(app, routine_id, [&](roster::Routine& r) {
    // Leaves enabled_at and the recorded enabler as they were; set_routine_enabled renews both
    // when the routine is switched on again.
    r.is_enabled = false;
    r.paused_reason = std::string(roster::routine_paused_away);
  });
}

Result<roster::Routine> apply_routine_edit(app::App& app, std::string_view routine_id, const RoutineEdit& edit) {
  const double now = app.clock.wall_seconds();
  return change_routine(app, routine_id, [&](roster::Routine& r, const RosterState& s) -> std::optional<std::string> {
    // Must precede the first assignment: change_routine drops a refused edit without putting
    // anything back.
    if (edit.name && name_taken(s, r.bot_id, *edit.name, r.id)) return routine_rename_taken_text(*edit.name);
    if (edit.name) r.name = *edit.name;
    if (edit.prompt) r.prompt = *edit.prompt;
    if (edit.schedule) {
      r.schedule = canonical_schedule_text(*edit.schedule);
      // Counts the new schedule from now; otherwise one of its times between the last run and now
      // would be due immediately. A routine that is off stays off.
      r.enabled_at = now;
      r.enabled_by_bot = edit.writer.bot_id;
    }
    if (edit.check) r.check = *edit.check;
    // Runs after the assignment, so removal wins when an edit carries both.
    if (edit.remove_check) r.check.reset();
    // A rename alone keeps the writer recorded before.
    if (edit.prompt || edit.schedule || edit.check || edit.remove_check) set_routine_writer(r, edit.writer);
    return std::nullopt;
  });
}

Result<roster::Routine> set_routine_last_run(app::App& app, std::string_view routine_id) {
  const double now = app.clock.wall_seconds();
  // This saved time is what the next run is counted from after a restart, when the run marks are
  // gone.
  return change_routine(app, routine_id, [&](roster::Routine& r) { r.last_run_at = now; });
}

Result<roster::Routine> set_routine_outcome(app::App& app, std::string_view routine_id, std::string outcome) {
  return change_routine(app, routine_id, [&](roster::Routine& r) { r.last_outcome = std::move(outcome); });
}

Status delete_routine(app::App& app, std::string_view routine_id) {
  RosterEdit edit(app);
  const std::size_t removed = app.roster.state.with_lock(
      [&](RosterState& s) { return std::erase_if(s.routines, [&](const roster::Routine& r) { return r.id == routine_id; }); });
  if (removed == 0) return fail(std::string(unknown_routine_text));
  return edit.commit();
}

std::vector<roster::Routine> routines_for_bot(app::App& app, std::string_view bot_id) {
  std::vector<roster::Routine> routines = app.roster.state.with_lock([&](const RosterState& s) {
    std::vector<roster::Routine> own;
    for (const auto& routine : s.routines) {
      if (routine.bot_id == bot_id) own.push_back(routine);
    }
    return own;
  });
  std::stable_sort(routines.begin(), routines.end(),
                   [](const roster::Routine& a, const roster::Routine& b) { return a.created_at < b.created_at; });
  return routines;
}

std::optional<std::int64_t> next_routine_run(const ScheduleService& schedules, const roster::Routine& routine,
                                             std::int64_t time) {
  if (!routine.is_enabled) return std::nullopt;
  auto schedule = schedules.parse_schedule(routine.schedule);
  if (!schedule.ok()) return std::nullopt;
  // With `time` 1200, a last run at 1000 and enabled_at 1500, the search starts at 1500. A routine
  // that never ran contributes 0.
  const std::int64_t base = std::max(whole_seconds(routine.last_run_at.value_or(0)), whole_seconds(routine.enabled_at));
  return schedules.next_schedule_time(*schedule, std::max(time, base));
}

std::optional<std::int64_t> lookup_running_routine(app::App& app, std::string_view routine_id) {
  return app.roster.routine_runs.with_lock([&](const RoutineRuns& runs) {
    const auto found = runs.find(std::string(routine_id));
    // Empty also while the first run is still in its check. The stamp outlasts the run, so a value
    // does not prove that one is under way.
    return found == runs.end() ? std::nullopt : found->second.last_started;
  });
}

bool routine_check_running(app::App& app, std::string_view routine_id) {
  return app.roster.routine_runs.with_lock([&](const RoutineRuns& runs) {
    const auto found = runs.find(std::string(routine_id));
    return found != runs.end() && found->second.check_running;
  });
}

bool mark_routine_started(app::App& app, std::string_view routine_id) {
  return app.roster.routine_runs.with_lock([&](RoutineRuns& runs) {
    // Creates the mark on the routine's first run. Testing and setting under one lock lets just
    // one of two simultaneous callers win, and last_started keeps the previous run's time
    // meanwhile.
    roster::RoutineRunMark& mark = runs[std::string(routine_id)];
    if (mark.check_running) return false;
    mark.check_running = true;
    return true;
  });
}

void stamp_routine_run(app::App& app, std::string_view routine_id) {
  const double now = app.clock.wall_seconds();
  const std::int64_t stamp = now > 0 ? whole_seconds(now) : 0;
  app.roster.routine_runs.with_lock([&](RoutineRuns& runs) {
    // Replacing the whole mark sets the start and frees the check in one step, so no reader sees
    // one without the other.
    runs.insert_or_assign(std::string(routine_id), roster::RoutineRunMark{stamp, false});
  });
  // Sent after the routine_runs lock is released, because the routine views in the event take it
  // again. The caller must not hold the announce lock or the state lock.
  announce_roster_changed(app);
}

RoutineRunClaim::RoutineRunClaim(app::App& app, std::string routine_id)
    : app_(app), routine_id_(std::move(routine_id)), held_(mark_routine_started(app_, routine_id_)) {}

RoutineRunClaim::~RoutineRunClaim() {
  // A claim that found the mark taken must not stamp, or it would clear the mark of the check that
  // holds it.
  if (held_) stamp_routine_run(app_, routine_id_);
}

bool is_routine_running(app::App& app, std::string_view routine_id) {
  return app.jobs.running_turns.with_lock([&](const std::map<std::string, jobs::RunningTurn>& turns) {
    // Looks at turns alone, so a routine still busy with its check counts as not running here.
    return std::any_of(turns.begin(), turns.end(), [&](const auto& entry) { return entry.second.routine_id == routine_id; });
  });
}

std::optional<std::int64_t> routine_next_run(app::App& app, const roster::Routine& routine) {
  const ScheduleService& schedules = *app.roster.schedules;
  // A stamp from this process takes precedence over the saved last run and skips the overdue
  // handling below.
  if (const auto stamp = lookup_running_routine(app, routine.id)) {
    return next_routine_run(schedules, routine, *stamp);
  }
  const std::int64_t base = std::max(whole_seconds(routine.last_run_at.value_or(0)), whole_seconds(routine.enabled_at));
  const auto due = next_routine_run(schedules, routine, base);
  // Without a check, an overdue time is returned as it is, even when it lies in the past.
  if (!due || !routine.check) return due;
  const std::int64_t now = whole_seconds(app.clock.wall_seconds());
  if (now < *due) return due;
  auto schedule = schedules.parse_schedule(routine.schedule);
  if (!schedule.ok()) return due;
  // With schedule times 1000, 4600 and 8200, a due time of 1000 and now at 5000, this shows 8200.
  // A schedule with no later time falls back to the overdue one.
  return schedules.next_schedule_time(*schedule, now).value_or(*due);
}

json::Value routine_view(app::App& app, const roster::Routine& routine) {
  json::Value view = roster::write_routine_value(routine);
  auto schedule = app.roster.schedules->parse_schedule(routine.schedule);
  // A schedule that does not parse is shown as stored, and its next_run_at is then null.
  view.as_object().set("schedule_text", schedule.ok() ? app.roster.schedules->describe_schedule(*schedule) : routine.schedule);
  const auto next = routine_next_run(app, routine);
  view.as_object().set("next_run_at", next ? json::Value(*next) : json::Value());
  view.as_object().set("is_running", is_routine_running(app, routine.id));
  return view;
}

}  // namespace zelto::roster
