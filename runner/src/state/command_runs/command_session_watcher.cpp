#include "runner/src/state/command_runs/command_session_watcher.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/race.hpp"
#include "runner/src/state/command_runs/command_run_card.hpp"
#include "runner/src/state/command_runs/command_run_registry.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/jobs/jobs.hpp"

namespace zelto::command_runs {
namespace {

using SessionPtr = std::shared_ptr<tools::BashSession>;

constexpr Clock::Duration kWriteInterval = std::chrono::seconds(2);
constexpr Clock::Duration kWriteQuiet = std::chrono::milliseconds(500);
constexpr Clock::Duration kAwaitingQuiet = std::chrono::seconds(2);
constexpr Clock::Duration kPromptLineQuiet = std::chrono::seconds(20);
// How long an ended session stays findable.
constexpr Clock::Duration kEndedRetention = std::chrono::seconds(1800);

}  // namespace

Task<void> watch_command_session(std::shared_ptr<app::App> app, std::shared_ptr<tools::BashSession> session) {
  const std::string id = session->id();
  Clock& clock = session->clock();
  // The watcher holds the session only weakly between its wake-ups, so the
  // registry and the tool decide how long it lives.
  tools::BashSessionSubscription changes = tools::subscribe_bash_session(session);
  const std::weak_ptr<tools::BashSession> weak = session;
  std::uint64_t seen_output = tools::bash_session_total_output(*session);
  std::string_view seen_state = live_run_state(*session, clock.now());
  Clock::TimePoint last_write = clock.now();
  session.reset();

  for (;;) {
    SessionPtr current = weak.lock();
    if (!current || tools::bash_session_outcome(*current)) break;
    const Clock::TimePoint now = clock.now();
    const RunLimits limits = command_run_limits(*app);
    const Clock::TimePoint deadline = tools::bash_session_last_activity_at(*current) + limits.idle_limit;
    if (now >= deadline) {
      tools::close_bash_session(*current, idle_stop_reason(limits.idle_limit));
      break;
    }
    const std::uint64_t output = tools::bash_session_total_output(*current);
    const std::string_view state = live_run_state(*current, now);
    const Clock::TimePoint last_output = tools::bash_session_last_output_at(*current);
    Clock::TimePoint wake = deadline;
    if (output != seen_output || state != seen_state) {
      const Clock::TimePoint due = std::min(last_write + kWriteInterval, last_output + kWriteQuiet);
      if (now >= due) {
        current.reset();
        co_await run_blocking([&] { refresh_command_card(*app, id); });
        seen_output = output;
        seen_state = state;
        last_write = now;
        continue;
      }
      wake = std::min(wake, due);
    }
    if (state == chat::run_state::running) {
      // The moments at which the state may turn to "waiting". While output
      // still streams, the tail is not read at each chunk: the watcher
      // looks again once the command has been quiet for the shorter wait.
      if (output > 0 && now - last_output < kAwaitingQuiet) {
        wake = std::min(wake, last_output + kAwaitingQuiet);
      } else if (tools::session_awaits_input(*current)) {
        wake = std::min(wake, last_output + kAwaitingQuiet);
      } else if (tools::pending_prompt_line(*current)) {
        wake = std::min(wake, last_output + kPromptLineQuiet);
      }
    }
    // With output not yet written, the write is due at a moment that later
    // output only moves on; otherwise the next output is news.
    if (output == seen_output && !tools::await_output_after(*current, output)) continue;
    current.reset();
    auto woke = co_await race(changes.wait(), clock.sleep_until(wake));
    command_runs::room(*app).watcher_wakeups.fetch_add(1, std::memory_order_relaxed);
    if (woke.index() == 0 && !std::get<0>(woke)) break;
  }

  co_await run_blocking([&] { refresh_command_card(*app, id); });
  if (std::optional<FollowUp> follow_up = command_follow_up(*app, id)) {
    const std::shared_ptr<AsyncMutex> gate = jobs::chat_turn_gate(*app, follow_up->chat_id);
    {
      AsyncMutexGuard held = co_await gate->lock();
      if (is_session_registered(*app, id)) {
        roster::Job job = jobs::new_command_job(*app, std::move(follow_up->chat_id), std::move(follow_up->bot_id),
                                          std::move(follow_up->card_id));
        co_await jobs::dispatch_job(app, std::move(job));
      }
    }
  }
  if (is_session_registered(*app, id)) {
    co_await clock.sleep_until(clock.now() + kEndedRetention);
    forget_command_session(*app, id);
  }
}

}  // namespace zelto::command_runs
