// The turns running on this Runner, and the mark of the turn running in a
// chat, as the App keeps them.
#pragma once

#include <optional>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::jobs {

// An entry of the App's running_turns, keyed by job id.
struct RunningTurn {
  std::string chat_id;
  std::string bot_id;
  std::optional<std::string> routine_id;
  // Set when the job went to another Runner.
  std::optional<std::string> runner_id;
  std::optional<roster::JobActivity> activity;
  // Cancelling it ends the turn; the entry stays until the turn ends itself.
  CancellationToken cancel;
};

// The turn running in a chat, and where its steering messages go.
struct ChatTurnMark {
  std::string job_id;
  std::optional<UnboundedSender<chat::Message>> steering;
  // The turn's: once it is cancelled the turn takes no more steering.
  CancellationToken cancel;
};

}  // namespace zelto::jobs
