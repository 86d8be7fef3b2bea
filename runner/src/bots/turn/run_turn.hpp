// One job of a bot hosted here, from its checks to its outcome: bot, chat
// and routine, the model catalog, the provider, the working folder, the
// input, one agent run (two after a context overflow), then the turn's
// cards, the push notice and the daily-log line. The job machinery starts
// it once per job and holds the chat's turn gate around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/turn_collaborators.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// A bot model missing from the catalog asks for a newer catalog at most
// this often on the Runner.
inline constexpr Clock::Duration catalog_check_interval = std::chrono::seconds(300);

// "Routine · {name}"
std::string routine_notice_text(std::string_view routine_name);
// "{bot} cannot run yet: {error}. Connect {provider} in Settings."
std::string provider_notice_text(std::string_view bot_name, std::string_view error, std::string_view provider_name);
// "Reply failed: {error}"
std::string reply_failed_text(std::string_view error);

Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                           TurnRunSeams seams);
// With this build's seams.
Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel);

// The job machinery's turn runner: run_turn, and steering messages handed
// to the running turn of their chat.
std::unique_ptr<jobs::TurnRunner> runner_turns();

}  // namespace zelto::turn
