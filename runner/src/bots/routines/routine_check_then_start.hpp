// A due routine with a check: the check runs first, and what it finds
// decides whether a run starts.
#pragma once

#include <functional>
#include <memory>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/routines/check_answer.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::routines {

// Runs a routine's check script once and gives its text and report.
using RoutineCheck =
    std::function<Task<CheckAnswer>(app::App& app, const roster::Routine& routine, CancellationToken cancel)>;

// The caller took the routine's check mark (mark_routine_started). Runs the
// check, stamps the run (releasing the mark, also when this task is torn
// down), then starts a run with the check's report when the routine still
// exists, is on, has the same check and the check found something or
// failed.
Task<void> run_routine_check_then_start(std::shared_ptr<app::App> app, roster::Routine routine, RoutineCheck check);

}  // namespace zelto::routines
