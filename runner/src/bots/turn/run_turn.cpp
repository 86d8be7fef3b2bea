/*
 * Carries one job through setup, input, agent loop and aftermath, each stage awaited before the
 * next begins. RunnerTurns is the adapter that the job machinery holds, and it forwards to the
 * free functions with its own dependencies. The setup and input are moved into run_prepared_turn,
 * whose coroutine frame then owns them until the outcome is known.
 */
#include "runner/src/bots/turn/run_turn.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/bots/turn/steering.hpp"
#include "runner/src/bots/turn/turn_aftermath.hpp"
#include "runner/src/bots/turn/turn_loop.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"

namespace zelto::turn {

namespace {

class RunnerTurns final : public jobs::TurnRunner {
 public:
  Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) override {
    // `dependencies_` is const and passed by value, so each turn works on its own copy and the
    // member stays intact for the next job.
    return turn::run_turn(std::move(app), std::move(job), std::move(cancel), dependencies_);
  }
  void steer_running_turn(app::App& app, const chat::Message& message) override {
    turn::steer_running_turn(app, message);
  }

 private:
  const TurnDependencies dependencies_ = runner_turn_dependencies();
};

}  // namespace

Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                                TurnDependencies dependencies) {
  // `app` is copied here, not moved, because the next stage still dereferences it.
  std::optional<TurnSetup> setup = co_await set_up_turn(app, std::move(job), std::move(cancel));
  if (!setup) co_return jobs::JobOutcome::error;
  TurnInput input = co_await prepare_turn_input(*app, *setup, dependencies);
  co_return co_await run_prepared_turn(std::move(*setup), std::move(input), std::move(dependencies));
}

Task<jobs::JobOutcome> run_prepared_turn(TurnSetup setup, TurnInput input, TurnDependencies dependencies) {
  // This reference stays valid across the awaits below because `setup` is a parameter held in the
  // coroutine frame.
  app::App& app = *setup.app;
  const SharedTurnProgress progress = new_turn_progress(TurnFacts{setup.app, setup.job.id, setup.chat.meta.id,
                                                                  setup.bot.id, setup.model, setup.context_window,
                                                                  input.catalog});
  // The flag tells that the start was noted already, which keeps it from being noted twice.
  if (!input.begun_noted) {
    co_await run_blocking([&] { jobs::note_turn_begun(app, setup.job.id, setup.chat.meta.id, setup.bot.id); });
  }
  jobs::publish_running_turns_beside(setup.app, co_await boost::asio::this_coro::executor);
  const bool loop_failed = co_await run_turn_loop(app, setup, input, progress, dependencies);
  co_return co_await finish_turn(setup, progress, loop_failed, input.memory_folder, *dependencies.aftermath);
}

std::unique_ptr<jobs::TurnRunner> runner_turns() { return std::make_unique<RunnerTurns>(); }

}  // namespace zelto::turn
