// The watcher of one bash session: it keeps the session's command card in
// step while the command runs, stops the session at the idle limit, starts
// the follow-up turn when the command ends, and forgets the session half an
// hour after.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"

namespace zelto::tools {
class BashSession;
}

namespace zelto::app {
class App;
}

namespace zelto::command_runs {


// Follows one session until it ends: throttled card writes, the idle limit,
// the follow-up turn, and the half hour for which an ended session stays
// findable. Sleeps until something can change; never polls.
Task<void> watch_command_session(std::shared_ptr<app::App> app, std::shared_ptr<tools::BashSession> session);

}  // namespace zelto::command_runs
