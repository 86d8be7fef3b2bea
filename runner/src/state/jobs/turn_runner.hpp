// Where the job machinery hands a job's turn to the bot-turn machinery, and
// where a user's message reaches a turn that is already running: the one
// way from the state into a bot's turn. The program binds the turn room's
// runner (bots/turn/run_turn.hpp); tests script their turns.
#pragma once

#include <memory>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

class TurnRunner {
 public:
  virtual ~TurnRunner() = default;

  // Runs the bot's turn for the job in its chat and tells how it ended. The
  // caller holds the chat's turn gate for the whole call (the turn takes no
  // lock of its own for it), has entered the job in the running turns and
  // finishes it afterwards. Ends early when `cancel` fires; reports what it
  // is doing through set_job_activity.
  virtual Task<JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) = 0;

  // Hands a stored user message to the turn running in its chat on this
  // Runner as a steering message; nothing when none runs.
  virtual void steer_running_turn(app::App& app, const chat::Message& message) = 0;
};

}  // namespace zelto::jobs
