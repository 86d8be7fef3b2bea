/*
 * Forwards a turn's requests about its live activity and its `bash` command runs to the free
 * functions of the `jobs` and `command_runs` namespaces. The adapter keeps no state of its own:
 * each call hands the App and the ids straight on, so whatever must last between registering a
 * card and finishing it lives behind those functions.
 */
#include "runner/src/bots/turn/turn_run_services.hpp"

#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"

namespace zelto::turn {

namespace {

// The App's running-turn registry and command-run registry.
class RunnerTurnServices final : public TurnRunServices {
 public:
  void set_job_activity(app::App& app, std::string_view job_id, roster::JobActivity activity) override {
    // `activity` arrives by value, so it can be moved on instead of being copied again.
    jobs::set_job_activity(app, job_id, std::move(activity));
  }
  void register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id,
                             std::string_view call_id, std::string_view message_id) override {
    command_runs::register_command_card(app, chat_id, bot_id, call_id, message_id);
  }
  void finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id,
                           std::string_view message_id, std::string_view summary, std::string_view result_text,
                           bool is_error) override {
    // The texts are views, so the caller keeps the strings behind them alive until this returns.
    command_runs::finish_command_card(app, chat_id, call_id, message_id, summary, result_text, is_error);
  }
  void stop_unstarted_command_run(app::App& app, std::string_view chat_id, std::string_view call_id,
                                  std::string_view message_id) override {
    command_runs::stop_unstarted_command_run(app, chat_id, call_id, message_id);
  }
  void hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) override {
    command_runs::hand_over_turn_runs(app, chat_id, bot_id);
  }
  void hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id,
                            std::string_view session_id) override {
    command_runs::hand_over_if_waiting(app, chat_id, bot_id, session_id);
  }
  void stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id) override {
    command_runs::stop_bot_command_runs(app, chat_id, bot_id);
  }
};

}  // namespace

// Each call makes a new object; as the class has no fields, two of them act alike and callers need
// not share one.
std::shared_ptr<TurnRunServices> runner_turn_services() { return std::make_shared<RunnerTurnServices>(); }

}  // namespace zelto::turn
