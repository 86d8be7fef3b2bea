/*
 * Carries a job to another Runner and its result back. On the asking side, expect_job_result puts
 * a sender into sent_jobs, send_job_to_runner seals and queues the job, and wait_for_job_result
 * sleeps until deliver_job_result takes that sender out and uses it. The kept row in the store
 * says which Runner, chat and bot a result must match, and lets restore_sent_jobs rebuild the
 * waits after a restart. On the answering side, send_job_result seals the outcome for the Device
 * that asked.
 */
#include "runner/src/state/jobs/remote_jobs.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/sent_jobs.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"

namespace zelto::jobs {
namespace {

constexpr std::string_view log_target = "zelto::app";

// Does nothing when the entry is already gone, as it is after a delivered result:
// deliver_job_result takes the sender out itself. Callers can therefore run it on each way out of
// a wait.
void drop_waiter(app::App& app, std::string_view job_id) {
  // The sender is destroyed outside the lock.
  OneshotSender<std::string> dropped;
  app.jobs.sent_jobs.with_lock([&](std::map<std::string, OneshotSender<std::string>>& waiters) {
    const auto found = waiters.find(std::string(job_id));
    if (found == waiters.end()) return;
    dropped = std::move(found->second);
    waiters.erase(found);
  });
}

// The job signed with this Device's machine key; unsigned without a
// machine record or when its secret does not decode (the receiver decides).
void sign_job_if_possible(app::App& app, roster::Job& job) {
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) return;
  // The old signature goes first, so that a failed signing leaves the job unsigned instead of
  // carrying one that was made earlier.
  job.signature.reset();
  const auto signature = identity::key_vault(app).sign(*machine, roster::job_signing_bytes(job));
  if (signature.ok()) job.signature = encode_base64url(*signature);
}

// Unsigned without a machine record or a decodable secret: the asking
// Device then refuses it, as it refuses one made by anyone else.
void sign_job_result_if_possible(app::App& app, roster::JobResult& result) {
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) return;
  const auto signature = identity::key_vault(app).sign(*machine, roster::job_result_signing_bytes(result));
  if (signature.ok()) result.signature = encode_base64url(*signature);
}

// The wait for a job sent before a restart. Its outcome is thrown away, because the task that once
// waited for it ended with the former process; what matters here is that the waiter and the
// running entry are cleared at the end, be it a result, the limit or a cancel.
Task<void> await_restored_job(std::shared_ptr<app::App> app, std::string job_id, std::chrono::nanoseconds remaining,
                              OneshotReceiver<std::string> receiver, CancellationToken cancel) {
  (void)co_await wait_for_job_result(std::move(receiver), remaining, std::move(cancel));
  drop_waiter(*app, job_id);
  // The lambda refers to this coroutine's own app and job_id; awaiting the call keeps them alive
  // until the blocking pool is done with them.
  co_await run_blocking([&] { finish_job(*app, job_id); });
}

// Borrows the receiver, so the caller's frame has to stay alive while this runs;
// wait_for_job_result holds it as a parameter while it awaits the race.
Task<std::optional<std::string>> receive_result(OneshotReceiver<std::string>& receiver) {
  co_return co_await receiver.receive();
}

Task<void> sleep_on(Clock::Duration limit) { co_await sleep_for(limit); }

// Seals the job to the bot's Runner and queues it; the chat is told when it
// cannot leave or waits. Writes the store.
JobSending queue_job_for_runner(app::App& app, roster::Job& job, const roster::Bot& bot) {
  // Signing comes before sealing because the box is made from the job's JSON: a signature added
  // later would not travel with it.
  sign_job_if_possible(app, job);
  const std::optional<roster::Device> runner = roster::find_device(app, bot.runner_id);
  // A Device without a box key is treated like an unknown one, since there is no key to seal the
  // job to.
  if (!runner || runner->box_pubkey.empty()) {
    (void)roster::post_system_notice(app, job.chat_id, unknown_runner_notice(bot.name));
    return JobSending::not_sent;
  }
  auto sealed = identity::sealer(app).seal_box(runner->box_pubkey, roster::job_json(job));
  if (!sealed.ok()) {
    (void)roster::post_system_notice(app, job.chat_id, unaddressable_job_notice(runner->name, sealed.error().message()));
    return JobSending::not_sent;
  }
  // The envelope is queued before the relay and online tests below, so waits_on_relay means that
  // the job is already in the queue and only the waiting for it is given up.
  const auto queued = relay_link::queue_envelope(app, std::string(sealing::kind_job), runner->id, std::move(*sealed));
  if (!queued.ok()) {
    // A job that is not queued is not sent: waiting for it would only time out.
    (void)roster::post_system_notice(app, job.chat_id, unaddressable_job_notice(runner->name, queued.error().message()));
    return JobSending::not_sent;
  }
  // Tested before the online state, so that a chat with neither a relay nor a reachable Runner
  // gets one notice, the one about the relay.
  if (!relay_link::relay_url(app)) {
    (void)roster::post_system_notice(app, job.chat_id, no_relay_notice(bot.name, runner->name));
    return JobSending::waits_on_relay;
  }
  if (roster::is_runner_online(app, runner->id)) return JobSending::sent;
  (void)roster::post_system_notice(app, job.chat_id, offline_runner_notice(bot.name, runner->name));
  return JobSending::waits_on_relay;
}

}  // namespace

std::string unknown_runner_notice(std::string_view bot_name) {
  return std::string(bot_name) + " is assigned to a Runner this Device does not know yet.";
}

std::string unaddressable_job_notice(std::string_view device_name, std::string_view error) {
  return "Could not address the job to " + std::string(device_name) + ": " + std::string(error);
}

std::string no_relay_notice(std::string_view bot_name, std::string_view device_name) {
  return std::string(bot_name) + " runs on " + std::string(device_name) +
         ", but no relay is configured, so this turn cannot leave this Device.";
}

std::string offline_runner_notice(std::string_view bot_name, std::string_view device_name) {
  return std::string(bot_name) + " runs on " + std::string(device_name) +
         ", which is offline. This turn waits on the relay until it reconnects.";
}

std::string not_run_notice(std::string_view device_name, std::string_view reason) {
  return "Could not run on " + std::string(device_name) + ": " + std::string(reason);
}

// Each way out removes the waiter, but they differ in what happens to the rest: a job started here
// keeps its running entry and loses its row, a job waiting on the relay is finished with its row
// kept, and the other ends go through the plain finish_job at the bottom.
Task<JobOutcome> run_remote_job(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                                std::optional<std::string> tested_device_id) {
  // Registered even before the cancel test and the send, because the send suspends: a result that
  // arrives before it returns still finds its sender.
  OneshotReceiver<std::string> receiver = expect_job_result(*app, job.id);
  JobOutcome outcome = JobOutcome::error;
  // A handle that fired already skips the send; the outcome stays error and the clean-up below
  // still runs.
  if (!cancel.is_cancelled()) {
    const JobSending sending = co_await send_job_to_runner(app, job, std::move(tested_device_id));
    if (sending == JobSending::started_here) {
      // The local job owns the entry now; only the row of the send goes.
      drop_waiter(*app, job.id);
      const Status dropped = co_await run_blocking([&] { return store::forget_sent_job(app->store, job.id); });
      if (!dropped) log::error(log_target, dropping_sent_job_text, {{"error", dropped.error()}, {"job_id", job.id}});
      // This error says only that no remote result came; the local job records its own outcome.
      co_return JobOutcome::error;
    }
    if (sending == JobSending::waits_on_relay) {
      drop_waiter(*app, job.id);
      // The row must outlive the job here: deliver_job_result ignores a result without a row, so
      // dropping it would hide the answer that comes once the Runner is reachable.
      co_await run_blocking([&] { finish_job(*app, job.id, SentRow::keep); });
      co_return JobOutcome::error;
    }
    // not_sent skips the wait and falls through with error, as nothing could ever answer it.
    if (sending == JobSending::sent) outcome = co_await wait_for_job_result(std::move(receiver), job_result_limit, cancel);
  }
  drop_waiter(*app, job.id);
  co_await run_blocking([&] { finish_job(*app, job.id); });
  co_return outcome;
}

// Takes the job by value, so the signature that queue_job_for_runner puts on it stays on this copy
// and the caller's job is left as it was.
Task<JobSending> send_job_to_runner(std::shared_ptr<app::App> app, roster::Job job,
                                    std::optional<std::string> tested_device_id) {
  const std::optional<roster::Bot> bot = roster::find_bot(*app, job.bot_id);
  if (!bot) co_return JobSending::not_sent;
  const std::optional<std::string> device_id = tested_device_id ? tested_device_id : identity::this_device_id(*app);
  // The bot is looked up again above, so one that was moved to this Device since the caller chose
  // to send is started here. Without any id for this Device the bot counts as living elsewhere.
  if (device_id && *device_id == bot->runner_id) {
    co_await start_local_job(app, std::move(job), std::nullopt);
    co_return JobSending::started_here;
  }
  co_return co_await run_blocking([&] { return queue_job_for_runner(*app, job, *bot); });
}

OneshotReceiver<std::string> expect_job_result(app::App& app, std::string_view job_id) {
  auto [sender, receiver] = oneshot<std::string>();
  OneshotSender<std::string> dropped;
  app.jobs.sent_jobs.with_lock([&](std::map<std::string, OneshotSender<std::string>>& waiters) {
    auto& slot = waiters[std::string(job_id)];
    // An earlier sender for the id leaves the map here and is destroyed after the lock is
    // released. Its receiver then gets no text, which wait_for_job_result turns into error. For a
    // new id the slot starts out empty and nothing is dropped.
    dropped = std::move(slot);
    slot = std::move(sender);
  });
  // The move is needed: a structured binding is not moved implicitly on return.
  return std::move(receiver);
}

// Giving up, by the limit or the cancel, tells the other Runner nothing; stop_chat is what sends
// it a job_cancel.
Task<JobOutcome> wait_for_job_result(OneshotReceiver<std::string> receiver, std::chrono::nanoseconds limit,
                                     CancellationToken cancel) {
  // race() starts its branches in a random order, so none is favoured.
  auto first = co_await race(receive_result(receiver), sleep_on(std::chrono::duration_cast<Clock::Duration>(limit)),
                             cancel.cancelled());
  // Index 0 is the received result; 1 is the limit and 2 the cancel.
  if (first.index() != 0) co_return JobOutcome::error;
  const std::optional<std::string>& text = std::get<0>(first);
  co_return text ? read_job_outcome(*text) : JobOutcome::error;
}

std::optional<std::string> job_result_refusal(app::App& app, const roster::JobResult& result) {
  const Result<std::optional<store::SentJob>> row = store::find_sent_job(app.store, result.job_id);
  if (!row.ok() || !*row) return std::nullopt;
  if (!roster::find_device(app, (*row)->runner_id)) return std::string(result_runner_gone_reason);
  if (Status verified = signing::verify_job_result_signature(result, (*row)->runner_id); !verified.ok()) {
    return verified.error().message();
  }
  return std::nullopt;
}

bool deliver_job_result(app::App& app, const roster::JobResult& result) {
  const Result<std::optional<store::SentJob>> row = store::find_sent_job(app.store, result.job_id);
  if (!row.ok() || !*row || (*row)->chat_id != result.chat_id || (*row)->bot_id != result.bot_id) return false;
  // The reason is shown only beside an unsuccessful outcome, and before the search for a waiter,
  // so that a job nobody waits for still gets its notice.
  if (result.error && !roster::is_successful_job_outcome(result.outcome)) {
    const std::optional<roster::Device> runner = roster::find_device(app, (*row)->runner_id);
    (void)roster::post_system_notice(app, result.chat_id, not_run_notice(runner ? runner->name : (*row)->runner_id, *result.error));
  }
  OneshotSender<std::string> sender;
  // Finding and removing the sender in one hold of the lock means that a single delivery can use
  // it. When one is found, the row is left alone here, since the waiting task does its own
  // finishing.
  const bool waited = app.jobs.sent_jobs.with_lock([&](std::map<std::string, OneshotSender<std::string>>& waiters) {
    const auto found = waiters.find(result.job_id);
    if (found == waiters.end()) return false;
    sender = std::move(found->second);
    waiters.erase(found);
    return true;
  });
  if (!waited) {
    // Nobody waits: the job waited on the relay, and this was its end.
    const Status dropped = store::forget_sent_job(app.store, result.job_id);
    if (!dropped) log::error(log_target, dropping_sent_job_text, {{"error", dropped.error()}, {"job_id", result.job_id}});
    return false;
  }
  // A sender whose receiver is gone delivers nothing.
  return sender.send(result.outcome);
}

// An error is returned only when the queue did not take the result, the one case that trying again
// could mend. An unknown requester, a missing box key and a failed sealing all return ok.
Status send_job_result(app::App& app, const roster::Job& job, JobOutcome outcome, std::optional<std::string> not_started) {
  const std::optional<roster::Device> requester = roster::find_device(app, job.requested_by);
  if (!requester || requester->box_pubkey.empty()) return ok_status();
  // The chat and bot ids go along because the asking Device compares both with its kept row. The
  // last field is the signature, filled in before the result is sealed.
  roster::JobResult result{job.id, job.chat_id, job.bot_id, std::string(job_outcome_text(outcome)),
                           std::move(not_started), std::nullopt};
  sign_job_result_if_possible(app, result);
  auto sealed = identity::sealer(app).seal_box(requester->box_pubkey, roster::job_result_json(result));
  if (!sealed.ok()) {
    log::warn(log_target, sealing_job_result_text, {{"error", sealed.error()}});
    return ok_status();
  }
  Result<std::string> queued = relay_link::queue_envelope(app, std::string(sealing::kind_job_result), requester->id, std::move(*sealed));
  if (!queued.ok()) return std::move(queued).error();
  return ok_status();
}

void stop_chat(app::App& app, std::string_view chat_id) {
  command_runs::stop_chat_command_runs(app, chat_id);
  // Each remote job is handled on its own: a Device that is gone, has no box key or cannot be
  // sealed to is skipped, and the remaining Runners still get their cancel.
  for (const RemoteChatJob& job : cancel_chat_jobs(app, chat_id)) {
    const std::optional<roster::Device> device = roster::find_device(app, job.device_id);
    if (!device || device->box_pubkey.empty()) continue;
    auto sealed = identity::sealer(app).seal_box(device->box_pubkey, roster::job_cancel_json(roster::JobCancel{job.job_id}));
    if (!sealed.ok()) {
      log::warn(log_target, sealing_job_cancel_text, {{"error", sealed.error()}, {"job_id", job.job_id}});
      continue;
    }
    (void)relay_link::queue_envelope(app, std::string(sealing::kind_job_cancel), device->id, std::move(*sealed));
  }
}

void restore_sent_jobs(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor) {
  auto rows = store::list_sent_jobs(app->store);
  if (!rows.ok()) {
    log::error(log_target, reading_sent_jobs_text, {{"error", rows.error()}});
    return;
  }
  // Wall time, because sent_at was stored by an earlier process and has to be comparable after a
  // restart.
  const double now = app->clock.wall_seconds();
  const double limit = std::chrono::duration<double>(job_result_limit).count();
  for (store::SentJob& row : *rows) {
    // With sent_at 1000 and now 1120, 1000 + 300 - 1120 leaves 180 seconds to wait; from 1300 on
    // nothing is left and the row is dropped. A row whose chat is gone is dropped whatever its
    // age.
    const double remaining = row.sent_at + limit - now;
    if (remaining <= 0 || !roster::find_chat(*app, row.chat_id)) {
      const Status dropped = store::forget_sent_job(app->store, row.id);
      if (!dropped) log::error(log_target, dropping_sent_job_text, {{"error", dropped.error()}, {"job_id", row.id}});
      continue;
    }
    CancellationToken cancel;
    app->jobs.running_turns.with_lock([&](std::map<std::string, RunningTurn>& turns) {
      // The running entry and the wait below share one token, so cancelling the entry, as stopping
      // the chat does, also ends the wait.
      turns.insert_or_assign(row.id, RunningTurn{row.chat_id, row.bot_id, row.routine_id, row.runner_id, std::nullopt, cancel});
    });
    // Registered here and not inside the spawned task, which may first run later than a result
    // arrives.
    OneshotReceiver<std::string> receiver = expect_job_result(*app, row.id);
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(remaining));
    spawn_detached(executor, await_restored_job(app, row.id, wait, std::move(receiver), std::move(cancel)));
  }
  roster::runner_views(*app).broadcast_running_turns(*app);
}

}  // namespace zelto::jobs
