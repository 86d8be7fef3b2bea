// One job of a bot hosted here, from its checks to its outcome, stage by
// stage: the setup (bot, chat and routine, the model catalog, the provider,
// the working folder), the input, the agent loop (run again once after a
// context overflow), and the aftermath (the turn's cards, the push notice
// and the daily-log line). The job machinery starts it once per job through
// `runner_turns()` and holds the chat's turn gate around it.
#pragma once

#include <memory>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/turn_dependencies.hpp"
#include "runner/src/bots/turn/turn_input.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// "error" when the turn cannot be set up (set_up_turn), else the outcome of
// run_prepared_turn over the prepared input.
Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                                TurnDependencies dependencies);

// The turn from its input on: the agent loop and the aftermath.
Task<jobs::JobOutcome> run_prepared_turn(TurnSetup setup, TurnInput input, TurnDependencies dependencies);

// The job machinery's turn runner: run_turn with this build's dependencies,
// and steering messages handed to the running turn of their chat.
std::unique_ptr<jobs::TurnRunner> runner_turns();

}  // namespace zelto::turn
