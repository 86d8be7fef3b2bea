// Jobs between Runners: sending a job to the Runner its bot lives on and
// waiting for the result, answering a job another Device sent, stopping a
// chat everywhere, and picking up the waits after a restart.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

// How long a sent job is waited for, from sending.
inline constexpr std::chrono::seconds job_result_limit{300};

inline constexpr std::string_view sealing_job_result_text = "sealing the job result";
inline constexpr std::string_view sealing_job_cancel_text = "sealing job cancellation";
inline constexpr std::string_view reading_sent_jobs_text = "reading the jobs sent to other Runners";

// The notices of a job that cannot leave, or will not be answered soon.
std::string unknown_runner_notice(std::string_view bot_name);
std::string unaddressable_job_notice(std::string_view device_name, std::string_view error);
std::string no_relay_notice(std::string_view bot_name, std::string_view device_name);
std::string offline_runner_notice(std::string_view bot_name, std::string_view device_name);
// "Could not run on {Device}: {reason}"
std::string not_run_notice(std::string_view device_name, std::string_view reason);

enum class JobSending {
  started_here,  // the bot runs here after all; the job was started locally
  sent,          // queued for a Runner that is online
  not_sent,      // not sent (notice posted when known)
  // Queued, but no relay carries it now or its Runner is offline (notice
  // posted): nothing waits for it, yet a result that comes later is shown.
  waits_on_relay,
};

// The task of a job tracked with a runner id: registers the waiter, sends
// the job, waits up to 300 seconds for its result and finishes the job.
// `tested_device_id` is this Device's id as the caller saw it when it chose
// to send the job, so that both tests agree; none reads it anew. When the
// bot turns out to run here the local job owns the entry: only the waiter
// goes.
Task<JobOutcome> run_remote_job(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel,
                                std::optional<std::string> tested_device_id = std::nullopt);
// Signs, seals and queues the job for its bot's Runner; see run_remote_job
// for `tested_device_id`.
Task<JobSending> send_job_to_runner(std::shared_ptr<app::App> app, roster::Job job,
                                    std::optional<std::string> tested_device_id = std::nullopt);

// The receiving end of the job's result, registered before anything is
// sent; a new one for the same id drops the old.
OneshotReceiver<std::string> expect_job_result(app::App& app, std::string_view job_id);
// The first of: the result ("sent", "pass", else error; a dropped waiter is
// error), the limit passing (error), the handle firing (error).
Task<JobOutcome> wait_for_job_result(OneshotReceiver<std::string> receiver, std::chrono::nanoseconds limit,
                                     CancellationToken cancel);
inline constexpr std::string_view job_result_nobody_waits_text = "dropping a job result nobody waits for";

// Why an opened job_result must not count, or nothing when it may (or when
// no job of its id was sent from here, which deliver_job_result drops). It
// must be signed by the Runner its job was sent to, and that Runner must
// still be a Device of the roster: the relay's machine list is no warrant,
// and an unpaired Device's results stop counting.
std::optional<std::string> job_result_refusal(app::App& app, const roster::JobResult& result);
inline constexpr std::string_view result_runner_gone_reason = "the job's Runner is not a Device of this identity";
// Hands an opened job_result, whose signer job_result_refusal has passed,
// to its waiter; false, and nothing delivered, when nobody waits for it. It
// counts only when the kept row of its job names the same chat and bot:
// the job id alone is not enough. A counted result that says why its job
// did not start puts not_run_notice into the chat, also when nobody waits
// (a job that waited on the relay); the row then goes.
bool deliver_job_result(app::App& app, const roster::JobResult& result);
// Signs (with this Device's machine key) and seals the outcome, and why the
// job did not start when it did not, for the Device that asked for the job
// and queues it; nothing for an unknown
// requester or one without a box key, and a sealing failure is logged. The
// outbox's error when it did not take the result.
Status send_job_result(app::App& app, const roster::Job& job, JobOutcome outcome,
                       std::optional<std::string> not_started = std::nullopt);

// chats.stop: stops the chat's command runs, cancels its jobs here and
// sends a job_cancel to every other Runner that runs one of them.
void stop_chat(app::App& app, std::string_view chat_id);

// At start-up: the sent jobs still within their 300 seconds are shown
// running again and waited for the rest of the time, each wait a task on
// `executor`; the others are dropped. One announcement afterwards. Returns
// with every wait in place, so no result that arrives later goes unseen.
void restore_sent_jobs(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor);

}  // namespace zelto::jobs
