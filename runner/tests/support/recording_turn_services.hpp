// A TurnRunServices that keeps every call as one line of text and passes the
// command-run calls on to this build's binding (the App's registry).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runner/src/bots/turn/turn_run_services.hpp"

namespace zelto::testing {

class RecordingTurnServices final : public turn::TurnRunServices {
 public:
  // "activity {job} thinking", "activity {job} retry {attempt}/{max} {delay} {error}",
  // "register {chat} {bot} {call}", "finish {call} {summary}|{result}|{error}",
  // "stop {call}", "hand over {chat} {bot}", "hand over waiting {chat} {bot} {session}",
  // "stop bot {chat} {bot}".
  std::vector<std::string> calls;
  std::vector<std::string> take_calls();

  void set_job_activity(app::App& app, std::string_view job_id, roster::JobActivity activity) override;
  void register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id,
                             std::string_view call_id, std::string_view message_id) override;
  void finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id,
                           std::string_view message_id, std::string_view summary, std::string_view result_text,
                           bool is_error) override;
  void stop_unstarted_command_run(app::App& app, std::string_view chat_id, std::string_view call_id,
                                  std::string_view message_id) override;
  void hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) override;
  void hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id,
                            std::string_view session_id) override;
  void stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) override;

 private:
  std::shared_ptr<turn::TurnRunServices> binding_ = turn::runner_turn_services();
};

}  // namespace zelto::testing
