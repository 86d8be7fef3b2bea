// What a running turn asks of the Runner's job and command-run bookkeeping:
// the live turn's activity and the command runs that `bash` cards carry.
// The job machinery and the command-run registry plug in here; tests record
// the calls.
#pragma once

#include <memory>
#include <string_view>

#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class TurnRunServices {
 public:
  virtual ~TurnRunServices() = default;

  // What the live turn of `job_id` is doing, for the other Devices.
  virtual void set_job_activity(app::App& app, std::string_view job_id, roster::JobActivity activity) = 0;

  // A `bash` card was made: the command run its call starts finds it.
  virtual void register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                     std::string_view call_id, std::string_view message_id) = 0;
  // The `bash` call ended: finishes the card with these texts and closes
  // its command run.
  virtual void finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id,
                                   std::string_view message_id, std::string_view summary,
                                   std::string_view result_text, bool is_error) = 0;
  // The turn ended with the `bash` card still running: a command that never
  // started is stopped.
  virtual void stop_unstarted_command_run(app::App& app, std::string_view chat_id, std::string_view call_id,
                                          std::string_view message_id) = 0;
  // The turn ended: this chat's and bot's live sessions go to the user.
  virtual void hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) = 0;
  // The bot waits on `session_id`: a session waiting for input goes to the
  // user.
  virtual void hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                    std::string_view session_id) = 0;
  // A cancelled turn stops the command runs of its own bot in its chat.
  virtual void stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) = 0;
};

// This build's binding.
std::shared_ptr<TurnRunServices> runner_turn_services();

}  // namespace zelto::turn
