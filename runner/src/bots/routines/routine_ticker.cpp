/*
 * Finds the routines that are due on this device and either starts them or, when the user has been
 * away too long, pauses them and tells their chats. The loop sleeps, then hands one pass to a
 * blocking thread; the pass works on a copy of the roster's routines and decides about absence
 * once for the whole due list. A routine without a check becomes a job at once, while one with a
 * check is first marked as started and then left to a detached task.
 */
#include "runner/src/bots/routines/routine_ticker.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/notice_texts.hpp"

namespace zelto::routines {
namespace {

using roster::whole_seconds;

// Counted from the last stamped run, else from the later of the last run
// and the enabling (which next_routine_run takes the later of anyway).
std::optional<std::int64_t> next_due(app::App& app, const roster::Routine& routine) {
  return roster::next_routine_run(roster::schedule_service(app), routine, roster::lookup_running_routine(app, routine.id).value_or(0));
}

// A due time equal to `now` counts as due. A routine whose bot is gone or lives on another Runner
// is passed over, as is one whose run or check is still going; that one is looked at again on the
// next pass.
bool is_due(app::App& app, const roster::Routine& routine, std::string_view device_id, std::int64_t now) {
  const auto due = next_due(app, routine);
  if (!due || *due > now) return false;
  const auto bot = roster::find_bot(app, routine.bot_id);
  if (!bot || bot->runner_id != device_id) return false;
  return !roster::is_routine_running(app, routine.id) && !roster::routine_check_running(app, routine.id);
}

// The latest sign of the user around: a message of theirs, or a routine
// they made, re-scheduled or switched on themselves, whoever wrote its task.
// What a bot does to routines is no sign of them, or a run that
// re-schedules or resumes a routine would keep it from ever pausing.
std::optional<std::int64_t> latest_activity(app::App& app, const std::vector<roster::Routine>& routines) {
  std::optional<std::int64_t> latest;
  for (const roster::Routine& r : routines) {
    if (r.enabled_by_bot) continue;
    const std::int64_t at = std::max(whole_seconds(r.enabled_at), whole_seconds(r.created_at));
    latest = std::max(latest.value_or(at), at);
  }
  // A failed read counts as no message, which leaves the routines' own times to decide.
  auto message = store::read_last_user_message_time(app.store);
  if (message.ok() && message->has_value()) latest = std::max(latest.value_or(**message), **message);
  return latest;
}

// Names are gathered per bot first, so a bot with three due routines gets one notice naming all
// three.
void pause_for_absence(app::App& app, const std::vector<roster::Routine>& due) {
  std::map<std::string, std::vector<std::string>> names_by_bot;
  for (const roster::Routine& r : due) {
    (void)roster::pause_routine_away(app, r.id);
    names_by_bot[r.bot_id].push_back(r.name);
  }
  for (const auto& [bot_id, names] : names_by_bot) {
    auto chat = roster::ensure_direct_chat(app, bot_id, std::nullopt);
    // Without a chat the notice is skipped, but the routines above have been through their pause
    // call already.
    if (!chat.ok()) continue;
    (void)roster::post_system_notice(app, chat->meta.id, chat::routines_paused_notice(names));
  }
}

// The last run is set before the job is made, so a start that fails waits for the next scheduled
// time instead of being tried again on each pass.
void start_without_check(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                         const roster::Routine& routine) {
  (void)roster::set_routine_last_run(*app, routine.id);
  auto job = start_routine_run(*app, routine);
  if (!job.ok()) {
    log::warn("zelto::routines", "starting a routine", {{"error", job.error().message()}, {"routine", routine.name}});
    return;
  }
  spawn_detached(executor, jobs::start_local_job(app, std::move(*job), std::nullopt));
}

}  // namespace

void run_due_routines(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                      const RoutineCheck& check) {
  const auto device_id = identity::this_device_id(*app);
  if (!device_id) return;
  const std::int64_t now = whole_seconds(app->clock.wall_seconds());
  // Copied so that the roster lock is not held while the calls below read and change the roster.
  const std::vector<roster::Routine> routines =
      app->roster.state.with_lock([](const roster::RosterState& s) { return s.routines; });
  std::vector<roster::Routine> due;
  for (const roster::Routine& r : routines) {
    if (is_due(*app, r, *device_id, now)) due.push_back(r);
  }
  if (due.empty()) return;
  // No sign of activity at all does not pause anything. Exactly 604,800 seconds of quiet still
  // runs the routines; 604,801 pauses them.
  if (const auto activity = latest_activity(*app, routines); activity && now - *activity > routine_absence_limit) {
    pause_for_absence(*app, due);
    return;
  }
  for (const roster::Routine& r : due) {
    if (!r.check) {
      start_without_check(app, executor, r);
    } else if (roster::mark_routine_started(*app, r.id)) {
      spawn_detached(executor, run_routine_check_then_start(app, r, check));
    }
  }
}

Task<void> tick_routines(std::shared_ptr<app::App> app, RoutineCheck check) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  while (true) {
    // The period counts from the end of the previous pass, so a slow pass delays the next one and
    // two never overlap.
    co_await app->clock.sleep_until(app->clock.now() + routine_tick_period);
    // The routines' marks, notices and runs are written to the store.
    co_await run_blocking([&] { run_due_routines(app, executor, check); });
  }
}

}  // namespace zelto::routines
