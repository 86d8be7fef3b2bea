// One job of a bot hosted here, from its checks to its outcome: bot, chat
// and routine, the model catalog, the provider, the working folder, the
// input, one agent run (two after a context overflow), then the turn's
// cards, the push notice and the daily-log line. The job machinery starts
// it once per job and holds the chat's turn gate around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/src/base/async/cancellation.hpp"
#include "agent/src/base/async/clock.hpp"
#include "agent/src/base/async/task.hpp"
#include "cli/src/records/job.hpp"
#include "cli/src/turn_run/turn_run_seams.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turns {

enum class TurnOutcome : std::uint8_t { sent, pass, error };

// "sent", "pass", "error".
std::string_view turn_outcome_text(TurnOutcome outcome);

// A bot model missing from the catalog asks for a newer catalog at most
// this often on the Runner.
inline constexpr Clock::Duration catalog_check_interval = std::chrono::seconds(300);

// "Routine · {name}"
std::string routine_notice_text(std::string_view routine_name);
// "{bot} cannot run yet: {error}. Connect {provider} in Settings."
std::string provider_notice_text(std::string_view bot_name, std::string_view error, std::string_view provider_name);
// "Reply failed: {error}"
std::string reply_failed_text(std::string_view error);

Task<TurnOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                           TurnRunSeams seams);
// With this build's seams.
Task<TurnOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel);

}  // namespace zelto::turns
