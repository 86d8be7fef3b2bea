#include "runner/src/state/jobs/jobs.hpp"

#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/jobs/waiting_turns.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/write_check.hpp"

namespace zelto::jobs {
namespace {

constexpr std::string_view jobs_log_target = "zelto::app";

// The result for the Device that asked, queued again on the retry steps
// while the outbox does not take it (a full disk fills the outbox too):
// the asker's user is to learn what became of the job.
Task<void> answer_requester(std::shared_ptr<app::App> shared, roster::Job job, JobOutcome outcome,
                            std::optional<std::string> not_started) {
  app::App& app = *shared;
  const auto send = [&] { return send_job_result(app, job, outcome, not_started); };
  Status sent = co_await run_blocking(send);
  for (const std::chrono::seconds wait : store::local_write_retry_steps) {
    if (sent.ok() || !store::is_local_store_failure(sent.error())) break;
    log::warn(jobs_log_target, queueing_job_result_again_text,
              {{"error", sent.error()}, {"job_id", job.id}, {"retry_in", wait.count()}});
    co_await app.clock.sleep_until(app.clock.now() + wait);
    sent = co_await run_blocking(send);
  }
  if (!sent.ok()) log::error(jobs_log_target, queueing_job_result_text, {{"error", sent.error()}, {"job_id", job.id}});
}

// A user's message that arrived while the chat's previous turn was ending
// was not taken in by that turn, yet may sort before its reply. It moves
// after the reply, as a message taken in mid-turn does, so that its own
// turn answers it: a context that ended with the reply would have the
// model continue the reply instead.
void place_trigger_last(app::App& app, const chat::Message& trigger) {
  if (!std::holds_alternative<chat::YouAuthor>(trigger.author) || !chat::is_complete(trigger.state)) return;
  const auto after = store::read_messages_after(app.store, trigger.chat_id, trigger.id);
  if (!after.ok()) return;
  const bool answered_before = std::any_of(after->begin(), after->end(), [](const chat::Message& message) {
    return !std::holds_alternative<chat::YouAuthor>(message.author);
  });
  if (!answered_before) return;
  // Storage order need not be time order: the trigger goes past the latest.
  double latest = chat::sort_time(trigger);
  for (const chat::Message& message : *after) latest = std::max(latest, chat::sort_time(message));
  (void)roster::promote_steering_message(app, trigger.chat_id, trigger.id, latest);
}

// A quitting serve starts no turn that it would only cut off.
bool job_may_run(const app::App& app, const CancellationToken& cancel) {
  return !cancel.is_cancelled() && !app.jobs.quitting;
}

// Whether the job's turn is still to run (on the blocking pool): a running
// turn took the trigger in already as a steering message, else the
// trigger goes last.
bool turn_still_due(app::App& app, const roster::Job& job) {
  if (job.kind != roster::job_kind_turn) return true;
  const auto trigger = roster::read_transcript_message(app, job.chat_id, job.trigger_message_id);
  if (trigger && trigger->promoted_at) return false;
  if (trigger) place_trigger_last(app, *trigger);
  return true;
}

// The job whose turn answers for a waiting job and the jobs that rode with
// it (on the blocking pool): the waiting job itself while its trigger is
// due, else it with the first trigger still due, which the turn takes as
// its anchor and after which it takes every later message in; none when a
// running turn took every trigger in already.
std::optional<roster::Job> job_to_answer(app::App& app, const roster::Job& job, std::span<const RidingJob> riders) {
  if (turn_still_due(app, job)) return job;
  for (const RidingJob& rider : riders) {
    if (!turn_still_due(app, rider.job)) continue;
    roster::Job answering = job;
    answering.trigger_message_id = rider.job.trigger_message_id;
    return answering;
  }
  return std::nullopt;
}

// run_job_here once the job that answers is known.
Task<JobOutcome> run_due_job(std::shared_ptr<app::App> app, const roster::Job& job, CancellationToken cancel,
                             const std::optional<roster::Job>& answering) {
  JobOutcome outcome = JobOutcome::error;
  if (answering) outcome = co_await app->jobs.turns->run_turn(app, *answering, cancel);
  co_await run_blocking([&] { finish_job(*app, job.id); });
  co_return outcome;
}

// What a job that ran here, or rode with one, owes once the turn ended: the
// relay blob that carried it goes, and the Device that asked learns the
// outcome.
// Awaited at once by its caller, which keeps `ran` and the texts alive.
Task<void> settle_job(std::shared_ptr<app::App> app, const RidingJob& ran, JobOutcome outcome,
                      const std::optional<std::string>& not_started, const std::optional<std::string>& device_id) {
  if (ran.consumed_blob_id) co_await app->jobs.job_blobs->delete_consumed_job_blob(app, *ran.consumed_blob_id);
  if (!device_id || *device_id != ran.job.requested_by) {
    // On its own: the chat's next job does not wait for the retries.
    const auto executor = co_await boost::asio::this_coro::executor;
    spawn_detached(executor, answer_requester(std::move(app), ran.job, outcome, not_started));
  }
}

Task<void> publish_machine_blob_now(std::shared_ptr<app::App> app) {
  co_await run_blocking([&] { relay_link::publish_machine_blob(*app); });
}

// The task of a job that runs here. A job whose turn could not write
// here does not start (its model call would make a reply nobody keeps):
// it fails, and the Device that asked learns why.
Task<void> run_local_job(std::shared_ptr<app::App> app, roster::Job job, std::optional<std::string> consumed_blob_id,
                         CancellationToken cancel, std::shared_ptr<WaitingTurn> waits) {
  const std::shared_ptr<AsyncMutex> gate = chat_turn_gate(*app, job.chat_id);
  std::optional<AsyncMutexGuard> permit = gate->try_lock();
  if (!permit) {
    // A job that waits behind the chat's turn is shown to the other Devices
    // as it waits; one that starts at once is shown by its turn.
    publish_running_turns_beside(app, co_await boost::asio::this_coro::executor);
    permit.emplace(co_await gate->lock());
  }
  const std::vector<RidingJob> riders = stop_waiting(*app, job, waits);
  JobOutcome outcome = JobOutcome::error;
  std::optional<std::string> not_started;
  // The store's check and the triggers' in one trip to the blocking pool.
  const bool may_run = job_may_run(*app, cancel);
  std::optional<roster::Job> answering;
  Status writes = co_await run_blocking([&] {
    Status checked = store::check_store_writes(app->store);
    if (checked.ok() && may_run) answering = job_to_answer(*app, job, riders);
    return checked;
  });
  if (!writes.ok()) {
    log::warn(jobs_log_target, not_starting_job_text, {{"error", writes.error()}, {"job_id", job.id}});
    not_started = writes.error().message();
    co_await run_blocking([&] { finish_job(*app, job.id); });
  } else {
    outcome = co_await run_due_job(app, job, cancel, answering);
  }
  if (job.routine_id) {
    // A routine deleted meanwhile has no outcome to keep.
    co_await run_blocking(
        [&] { (void)roster::set_routine_outcome(*app, *job.routine_id, std::string(job_outcome_text(outcome))); });
  }
  const std::optional<std::string> device_id = identity::this_device_id(*app);
  const RidingJob ran{std::move(job), std::move(consumed_blob_id)};
  co_await settle_job(app, ran, outcome, not_started, device_id);
  for (const RidingJob& rider : riders) co_await settle_job(app, rider, outcome, not_started, device_id);
}

Task<void> run_sent_job(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                        std::optional<std::string> tested_device_id) {
  (void)co_await run_remote_job(std::move(app), std::move(job), std::move(cancel), std::move(tested_device_id));
}

}  // namespace

std::string new_job_id() { return "job-" + random_uuid(); }

std::string new_round_id() { return "room-" + random_uuid(); }

roster::Job new_job(app::App& app, std::string kind, std::string chat_id, std::string bot_id,
                    std::string trigger_message_id) {
  roster::Job job;
  job.id = new_job_id();
  job.chat_id = std::move(chat_id);
  job.bot_id = std::move(bot_id);
  job.kind = std::move(kind);
  job.trigger_message_id = std::move(trigger_message_id);
  job.requested_by = identity::this_device_id(app).value_or("");
  job.created_at = app.clock.wall_seconds();
  return job;
}

roster::Job new_turn_job(app::App& app, std::string chat_id, std::string bot_id, std::string trigger_message_id) {
  return new_job(app, std::string(roster::job_kind_turn), std::move(chat_id), std::move(bot_id),
                 std::move(trigger_message_id));
}

roster::Job new_command_job(app::App& app, std::string chat_id, std::string bot_id, std::string trigger_message_id) {
  return new_job(app, std::string(roster::job_kind_command), std::move(chat_id), std::move(bot_id),
                 std::move(trigger_message_id));
}

Task<void> dispatch_job(std::shared_ptr<app::App> app, roster::Job job) {
  const std::optional<roster::Bot> bot = roster::find_bot(*app, job.bot_id);
  if (!bot) co_return;
  std::optional<std::string> device_id = identity::this_device_id(*app);
  if (device_id && *device_id == bot->runner_id) {
    co_await start_local_job(app, std::move(job), std::nullopt);
    co_return;
  }
  CancellationToken cancel;
  co_await run_blocking(
      [&] { track_job(*app, TrackedJob{job.id, job.chat_id, job.bot_id, job.routine_id, bot->runner_id, cancel}); });
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, run_sent_job(std::move(app), std::move(job), std::move(cancel), std::move(device_id)));
}

Task<void> start_local_job(std::shared_ptr<app::App> app, roster::Job job, std::optional<std::string> consumed_blob_id) {
  CancellationToken cancel;
  Boarding boarding = board_waiting_turn(*app, job, consumed_blob_id, cancel);
  if (boarding.rides) co_return;
  if (boarding.turned_away) {
    log::warn(jobs_log_target, too_many_riders_text, {{"chat_id", job.chat_id}, {"job_id", job.id}});
    const std::optional<std::string> device_id = identity::this_device_id(*app);
    const RidingJob turned_away{std::move(job), std::move(consumed_blob_id)};
    const std::optional<std::string> why{std::string(too_many_riders_text)};
    co_await settle_job(app, turned_away, JobOutcome::error, why, device_id);
    co_return;
  }
  enter_local_job(*app, TrackedJob{job.id, job.chat_id, job.bot_id, job.routine_id, std::nullopt, cancel});
  // Not on the starter's strand (a connection's, a race's) nor its loop:
  // turns started from one place would run one at a time. Jobs go to the
  // runtime's loops in turn, as connections do.
  const auto executor = next_event_loop(unserialised_executor(co_await boost::asio::this_coro::executor));
  spawn_detached(executor, run_local_job(app, std::move(job), std::move(consumed_blob_id), std::move(cancel),
                                         std::move(boarding.waits)));
}

void publish_running_turns_beside(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor) {
  spawn_detached(executor, publish_machine_blob_now(std::move(app)));
}

Task<JobOutcome> run_job_here(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) {
  const bool may_run = job_may_run(*app, cancel);
  const bool due = may_run && co_await run_blocking([&] { return turn_still_due(*app, job); });
  const std::optional<roster::Job> answering = due ? std::optional<roster::Job>(job) : std::nullopt;
  co_return co_await run_due_job(std::move(app), job, std::move(cancel), answering);
}

}  // namespace zelto::jobs
