// Creating, editing, deleting, previewing and starting routines: the checks
// and texts shared by the local API, the bots' routines tool and the ticker.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::routines {

inline constexpr std::string_view nothing_to_change_text = "Pass a new name, schedule, prompt, or check.";

// "{name} is running right now."
std::string routine_running_text(std::string_view name);

// Checks in order (name, prompt, check, schedule, bot, count, name taken),
// then adds and commits the routine; the first failure changes nothing.
Result<roster::Routine> create_routine(app::App& app, const bot_api::NewRoutine& routine);
// The given fields cleaned and checked, then applied; a new schedule starts
// counting now.
Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id, const bot_api::RoutineChange& change);
Status delete_routine_for_request(app::App& app, std::string_view routine_id);

// The job that runs the routine once in its bot's direct chat, made when
// missing. Changes none of the routine's fields.
Result<roster::Job> start_routine_run(app::App& app, const roster::Routine& routine);
// Starts a run now, also of a paused routine, unless one is under way.
Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id);

// {schedule, text, next_run_at}: the stored form, the words and the next
// due time after the current whole second (null when none is due).
Result<json::Value> preview_schedule(app::App& app, std::string_view text);

// The routine services over the App.
class AppRoutineServices final : public bot_api::RoutineServices {
 public:
  Result<roster::Routine> create_routine(app::App& app, const bot_api::NewRoutine& routine) override;
  Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                       const bot_api::RoutineChange& change) override;
  Status delete_routine_for_request(app::App& app, std::string_view routine_id) override;
  Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) override;
};

}  // namespace zelto::routines
