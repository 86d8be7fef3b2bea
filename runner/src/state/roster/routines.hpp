// The roster's routines: adding, changing and deleting them, when each
// runs next, and the view local clients see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view routine_id_exists_text = "Routine id already exists";
inline constexpr std::string_view unknown_routine_text = "Unknown routine";
inline constexpr std::size_t max_routines_per_bot = 20;
inline constexpr std::string_view routine_limit_text = "A bot keeps at most 20 routines. Delete one first.";

// "A routine named "{name}" already exists. Pick another name or edit that
// one." for a new routine; the first sentence alone for a rename.
std::string routine_name_taken_text(std::string_view name);
std::string routine_rename_taken_text(std::string_view name);

// Whole seconds of a stored time: not a number counts as 0, beyond the
// range saturates.
std::int64_t whole_seconds(double time);

std::optional<roster::Routine> find_routine(app::App& app, std::string_view routine_id);
// For a known bot; "rt-" and 8 hex digits when it has no id. The bot's
// routine count and the name (ASCII case ignored) are tested again under
// the roster lock, so two callers at once cannot pass the limit or share a
// name.
Result<roster::Routine> add_routine(app::App& app, roster::Routine routine);

// The update_routine family: "Unknown routine" for an unknown id, else the
// change committed and the routine returned.
// `by` is who switches: none for the user, a bot through its routines tool;
// it is recorded as the enabler when the routine goes on or off.
Result<roster::Routine> set_routine_enabled(app::App& app, std::string_view routine_id, bool enabled,
                                            const RoutineWriter& by);
Result<roster::Routine> pause_routine_away(app::App& app, std::string_view routine_id);
struct RoutineEdit {
  std::optional<std::string> name;
  std::optional<std::string> prompt;
  std::optional<Schedule> schedule;
  std::optional<std::string> check;
  bool remove_check = false;
  // Recorded when the prompt, schedule or check changes, and as the
  // enabler when the schedule does.
  RoutineWriter writer;
};
// A new name taken by another routine of the bot is refused under the
// roster lock.
Result<roster::Routine> apply_routine_edit(app::App& app, std::string_view routine_id, const RoutineEdit& edit);
Result<roster::Routine> set_routine_last_run(app::App& app, std::string_view routine_id);
Result<roster::Routine> set_routine_outcome(app::App& app, std::string_view routine_id, std::string outcome);

Status delete_routine(app::App& app, std::string_view routine_id);

// Oldest created_at first; equal times keep the roster order.
std::vector<roster::Routine> routines_for_bot(app::App& app, std::string_view bot_id);

// The routine's next run after the later of `time` and its last run or
// enabling (whole seconds); none when it is off or its schedule does not
// parse.
std::optional<std::int64_t> next_routine_run(const ScheduleService& schedules, const roster::Routine& routine,
                                             std::int64_t time);
// The next run to show: counted from a run under way, else from its last
// run or enabling; a routine with a check whose time has passed shows its
// schedule's next time after now. Takes no lock but routine_runs'.
std::optional<std::int64_t> routine_next_run(app::App& app, const roster::Routine& routine);
// When a run of the routine last passed its check stage, if one did since
// this process started.
std::optional<std::int64_t> lookup_running_routine(app::App& app, std::string_view routine_id);
// A run of the routine is busy with its check.
bool routine_check_running(app::App& app, std::string_view routine_id);
// Marks the routine's check as running: true when it was not already.
bool mark_routine_started(app::App& app, std::string_view routine_id);
// The routine's run passed its check stage now: last_started = now, the
// check mark cleared; announces roster.changed (saving and publishing
// nothing, since no record changed).
void stamp_routine_run(app::App& app, std::string_view routine_id);
// A scope that holds the routine's check mark it took, and stamps the run
// when it ends however it ends, so that a torn-down check cannot leave the
// routine never due again.
class RoutineRunClaim {
 public:
  // Takes the mark; held() tells whether it was free.
  RoutineRunClaim(app::App& app, std::string routine_id);
  ~RoutineRunClaim();
  RoutineRunClaim(const RoutineRunClaim&) = delete;
  RoutineRunClaim& operator=(const RoutineRunClaim&) = delete;
  bool held() const { return held_; }

 private:
  app::App& app_;
  std::string routine_id_;
  bool held_;
};
// A turn of the routine's runs on this Runner.
bool is_routine_running(app::App& app, std::string_view routine_id);
// The routine's object with schedule_text, next_run_at and is_running.
// Takes no lock of the state (the roster event calls it under it).
json::Value routine_view(app::App& app, const roster::Routine& routine);

}  // namespace zelto::roster
