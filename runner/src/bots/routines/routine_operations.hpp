// Creating, editing, deleting, previewing and starting routines: the checks
// and texts shared by the local API, the bots' routines tool and the ticker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::routines {

inline constexpr std::string_view nothing_to_change_text = "Pass a new name, schedule, prompt, or check.";

// "{name} is running right now."
std::string routine_running_text(std::string_view name);

// routines.create, a template's routines and the bots' routines tool.
struct NewRoutine {
  std::string bot_id;
  std::string name;
  std::string schedule;
  std::string prompt;
  // Only the bots' routines tool gives one.
  std::optional<std::string> check;
  bool enabled = true;
  // The bot and chat when a bot writes it; none for the user.
  roster::RoutineWriter writer;
};

// routines.update's edit: each member present only when the key was given.
struct RoutineChange {
  std::optional<std::string> name;
  std::optional<std::string> schedule;
  std::optional<std::string> prompt;
  // Only the bots' routines tool gives one; an empty check removes it.
  std::optional<std::string> check;
  // The bot and chat when a bot writes it; none for the user.
  roster::RoutineWriter writer;
};

// Checks in order (name, prompt, check, schedule, bot, count, name taken),
// then adds and commits the routine; the first failure changes nothing.
Result<roster::Routine> create_routine(app::App& app, const NewRoutine& routine);
// The given fields cleaned and checked, then applied; a new schedule starts
// counting now.
Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id, const RoutineChange& change);
Status delete_routine_for_request(app::App& app, std::string_view routine_id);

// The job that runs the routine once in its bot's direct chat, made when
// missing. Changes none of the routine's fields.
Result<roster::Job> start_routine_run(app::App& app, const roster::Routine& routine);
// Starts a run now, also of a paused routine, unless one is under way.
Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id);

// {schedule, text, next_run_at}: the stored form, the words and the next
// due time after the current whole second (null when none is due).
Result<json::Value> preview_schedule(app::App& app, std::string_view text);

// The operations the local API's routine methods and a bot template's
// routines go through: one interface, so that a test sees what reached
// them and can take the routine away between an edit and its switch.
class RoutineServices {
 public:
  virtual ~RoutineServices() = default;
  // Cleans and checks the routine (its texts are the client's failures),
  // adds it without a check and commits the roster change.
  virtual Result<roster::Routine> create_routine(app::App& app, const NewRoutine& routine) = 0;
  // "Unknown routine", a name taken, a schedule refused, or "Pass a new
  // name, schedule, prompt, or check." when nothing is left to change.
  virtual Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                               const RoutineChange& change) = 0;
  // "Unknown routine" when there is none.
  virtual Status delete_routine_for_request(app::App& app, std::string_view routine_id) = 0;
  // Starts a run now as a job in the bot's direct chat: "Unknown routine",
  // "{name} is running right now." or the start's failure.
  virtual Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) = 0;
};

// This build's: the operations above over the App.
class AppRoutineServices final : public RoutineServices {
 public:
  Result<roster::Routine> create_routine(app::App& app, const NewRoutine& routine) override;
  Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                       const RoutineChange& change) override;
  Status delete_routine_for_request(app::App& app, std::string_view routine_id) override;
  Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) override;
};

}  // namespace zelto::routines
