/*
 * Provides turn services in which one call has an effect: finishing the card of a command reads
 * the stored message, writes the outcome into it and stores it again. The other calls are accepted
 * and ignored, so a turn can report activity or hand over runs with no registry behind it. No
 * state is kept between calls.
 */
#include "cli/src/turn_run/turn_services.hpp"

#include <variant>

#include "cli/src/app/app.hpp"
#include "cli/src/app/chat_messages.hpp"
#include "cli/src/records/command_run.hpp"
#include "cli/src/records/message.hpp"

namespace zelto::turns {

namespace {

// Until the job machinery and the command-run registry are bound: no live
// turn to report on, and a `bash` card is finished in place, its run
// closed by the call's end.
class CardOnlyTurnServices final : public TurnServices {
 public:
  void set_job_activity(app::App&, std::string_view, roster::JobActivity) override {}
  void register_command_card(app::App&, std::string_view, std::string_view, std::string_view,
                             std::string_view) override {}
  void finish_command_card(app::App& app, std::string_view chat_id, std::string_view, std::string_view message_id,
                           std::string_view summary, std::string_view result_text, bool is_error) override {
    auto message = app::read_transcript_message(app, chat_id, message_id);
    // A message that cannot be read ends the call quietly; no new card is made for the result.
    if (!message) return;
    if (auto* body = std::get_if<chat::ToolBody>(&message->body)) {
      body->summary = std::string(summary);
      body->detail = std::string(result_text);
      body->result = std::string(result_text);
      body->is_running = false;
      body->is_error = is_error;
      // A run that has already ended keeps its state. An open one becomes failed or exited,
      // depending on is_error.
      if (body->run && chat::is_open_run_state(body->run->state)) {
        body->run->state = std::string(is_error ? chat::run_state::failed : chat::run_state::exited);
      }
    }
    // Outside the ToolBody check, so the message is completed whatever its body holds.
    message->state = chat::CompleteState{};
    app::store_message(app, *message, true);
  }
  void stop_unstarted_command_run(app::App&, std::string_view, std::string_view, std::string_view) override {}
  void hand_over_turn_runs(app::App&, std::string_view, std::string_view) override {}
  void hand_over_if_waiting(app::App&, std::string_view, std::string_view, std::string_view) override {}
  void stop_bot_command_runs(app::App&, std::string_view, std::string_view) override {}
};

}  // namespace

std::shared_ptr<TurnServices> runner_turn_services() { return std::make_shared<CardOnlyTurnServices>(); }

}  // namespace zelto::turns
