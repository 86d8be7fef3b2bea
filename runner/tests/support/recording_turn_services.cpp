/*
 * Writes each call as a line of text and then, for the command-run calls, hands the same arguments
 * to the real binding, so a test can check both the order of calls and their effect on the App.
 * Job activity is recorded only and does not reach the binding. Recording comes before forwarding,
 * so a line stands ahead of any that the forwarded call might lead to.
 */
#include "runner/tests/support/recording_turn_services.hpp"

#include <utility>
#include <variant>

namespace zelto::testing {

// Empties the public list as it returns it, so a test can check one step at a time.
std::vector<std::string> RecordingTurnServices::take_calls() { return std::exchange(calls, {}); }

void RecordingTurnServices::set_job_activity(app::App&, std::string_view job_id, roster::JobActivity activity) {
  std::string line = "activity " + std::string(job_id);
  // A retry with attempt 2 of 5, delay 1000 and error "busy" on job "j" reads "activity j retry
  // 2/5 1000 busy". Any other alternative of the variant is written as thinking, so a new kind of
  // activity would need its own branch here.
  if (const auto* retry = std::get_if<roster::RetryActivity>(&activity)) {
    line += " retry " + std::to_string(retry->attempt) + "/" + std::to_string(retry->max_attempts) + " " +
            std::to_string(retry->delay_ms) + " " + retry->error;
  } else {
    line += " thinking";
  }
  calls.push_back(std::move(line));
}

void RecordingTurnServices::register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                                  std::string_view call_id, std::string_view message_id) {
  // The message id is forwarded but left out of the line, as in the finish and stop lines, so
  // expected texts need not know it.
  calls.push_back("register " + std::string(chat_id) + " " + std::string(bot_id) + " " + std::string(call_id));
  binding_->register_command_card(app, chat_id, bot_id, call_id, message_id);
}

void RecordingTurnServices::finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id,
                                                std::string_view message_id, std::string_view summary,
                                                std::string_view result_text, bool is_error) {
  // The summary and result are joined by "|" without escaping: call "c1", summary "Ran ls", result
  // "a" and no error give "finish c1 Ran ls|a|ok".
  calls.push_back("finish " + std::string(call_id) + " " + std::string(summary) + "|" + std::string(result_text) +
                  "|" + (is_error ? "error" : "ok"));
  binding_->finish_command_card(app, chat_id, call_id, message_id, summary, result_text, is_error);
}

void RecordingTurnServices::stop_unstarted_command_run(app::App& app, std::string_view chat_id,
                                                       std::string_view call_id, std::string_view message_id) {
  calls.push_back("stop " + std::string(call_id));
  binding_->stop_unstarted_command_run(app, chat_id, call_id, message_id);
}

void RecordingTurnServices::hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  calls.push_back("hand over " + std::string(chat_id) + " " + std::string(bot_id));
  binding_->hand_over_turn_runs(app, chat_id, bot_id);
}

void RecordingTurnServices::hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                                 std::string_view session_id) {
  // The words "hand over waiting" tell this call apart from the unconditional hand-over, whose
  // line has no session id. The condition itself is decided by the binding; the line is written
  // either way.
  calls.push_back("hand over waiting " + std::string(chat_id) + " " + std::string(bot_id) + " " +
                  std::string(session_id));
  binding_->hand_over_if_waiting(app, chat_id, bot_id, session_id);
}

void RecordingTurnServices::stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) {
  calls.push_back("stop bot " + std::string(chat_id) + " " + std::string(bot_id));
  binding_->stop_bot_command_runs(app, chat_id, bot_id);
}

}  // namespace zelto::testing
