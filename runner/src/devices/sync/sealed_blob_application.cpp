/*
 * Opens blobs sealed to this machine and routes each by its kind to the job, result, cancellation
 * or request code. Jobs pass a chain of checks and are recorded as handled before they start,
 * while requests and responses are opened in one step and handed over in another. An error status
 * comes back only when the local store fails to record a job; refusals and envelopes that do not
 * open are logged and give ok. Refused jobs, results and cancellations have their blobs deleted by
 * a detached task, whereas a started job or a handed-over message takes its blob id along.
 */
#include "runner/src/devices/sync/sealed_blob_application.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sap/bridge_devices.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/src/state/store/handled_records.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::sync {
namespace {

void warn_unopened(const BlobContext& context, std::string_view text, const Error& error) {
  warn_bad_blob(*context.app, text, {{"error", error}});
}

// Detached, so applying the blob does not wait for the deletion to finish. The task holds the App
// by shared pointer and owns the id, so it depends on nothing of the caller's.
Task<void> delete_blob_later(std::shared_ptr<app::App> app, std::string blob_id) {
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, jobs::consumed_job_blobs(*app).delete_consumed_job_blob(app, std::move(blob_id)));
}

// Only a Device this one holds from the identity itself (a pairing, or a
// machine blob sealed with the account key) may start turns here: the
// relay's machine list decides presence and routing, never trust, or a
// relay could list a key of its own and sign jobs with it.
bool is_roster_device(app::App& app, std::string_view signer) {
  return roster::find_device(app, signer).has_value();
}

// Why the job must not run here, or nothing when it may.
std::optional<std::string> refusal_of(app::App& app, const roster::Job& job) {
  // The signature comes first because the checks after it rely on requested_by and created_at,
  // which mean nothing until it holds.
  if (Status verified = signing::verify_job_signature(job); !verified.ok()) return verified.error().message();
  // Tested before the roster lookup, so a bridge gets its own reason whether or not the roster
  // holds it.
  if (sap::is_bridge_device(app, job.requested_by)) return std::string(bridge_job_reason);
  if (!is_roster_device(app, job.requested_by)) return std::string(foreign_signer_reason);
  const double now = unix_seconds(wall_time(app::clock(app)));
  const double window = static_cast<double>(store::job_replay_window.back.count());
  // The distance counts both ways, so a job dated eight days ahead is refused like one eight days
  // old. The finite test is needed because a NaN time compares false with the window and would
  // otherwise pass.
  if (!std::isfinite(job.created_at) || std::abs(job.created_at - now) > window) return std::string(job_time_reason);
  return std::nullopt;
}

// The job's pair is recorded as handled after every other check, so only a
// job that runs counts; a store that cannot record it refuses nothing: the
// error comes back and the blob stays.
Task<Status> apply_job(const BlobContext& context, roster::Job job, std::string blob_id) {
  std::optional<std::string> refusal = refusal_of(*context.app, job);
  if (!refusal) {
    const double now = unix_seconds(wall_time(app::clock(*context.app)));
    // The store write runs off the sync's loop. Capturing by reference works because the coroutine
    // stays suspended, with job and now alive, until the call is done.
    const Result<bool> fresh = co_await run_blocking([&] {
      return store::record_handled_once(app::store(*context.app), job.requested_by, job.id, handled_kind_job, now,
                                        store::job_replay_window);
    });
    // Returned before the job starts or its blob is deleted, so a later delivery can go through
    // the same checks again.
    if (!fresh.ok() && store::is_local_store_failure(fresh.error())) co_return fail(fresh.error());
    // An error that is not a failure of the local store becomes a refusal with the error's message
    // as its reason, and so ends in deletion below.
    if (!fresh.ok()) {
      refusal = fresh.error().message();
    } else if (!*fresh) {
      // False means the signer and id pair was recorded earlier: the first delivery of a job gets
      // true and runs, a second copy stops here.
      refusal = std::string(job_handled_reason);
    }
  }
  if (!refusal) {
    // The blob id travels with the job, so this path schedules no deletion itself.
    std::optional<std::string> consumed = std::move(blob_id);
    co_await jobs::start_local_job(context.app, std::move(job), std::move(consumed));
    co_return ok_status();
  }
  warn_bad_blob(*context.app, refused_job_text, {{"signer", job.requested_by}, {"reason", *refusal}});
  co_await delete_blob_later(context.app, std::move(blob_id));
  co_return ok_status();
}

Task<void> apply_job_result(const BlobContext& context, const roster::JobResult& result, std::string blob_id) {
  // Checking and delivering share one blocking call, off the loop. The result is only borrowed, so
  // the caller has to await this task while keeping it alive.
  co_await run_blocking([&] {
    if (std::optional<std::string> refusal = jobs::job_result_refusal(*context.app, result)) {
      warn_bad_blob(*context.app, refused_job_result_text, {{"job_id", result.job_id}, {"reason", *refusal}});
    } else if (!jobs::deliver_job_result(*context.app, result)) {
      // A result that passes the checks but finds no waiter is not a bad blob, hence a debug line
      // rather than a warning.
      log::debug(sync_log_target, jobs::job_result_nobody_waits_text, {{"job_id", result.job_id}});
    }
  });
  // Reached whether the result was refused, delivered or awaited by nobody, since none of these
  // needs the blob again.
  co_await delete_blob_later(context.app, std::move(blob_id));
}

}  // namespace

Task<Status> apply_sealed_blob(const BlobContext& context, const keys::MachineKeys& keys, const SealedBlob& blob) {
  if (blob.kind == sealing::kind_job) {
    auto job = sealing::unseal_job(keys, blob.bytes);
    if (!job.ok()) {
      warn_unopened(context, job_envelope_text, job.error());
      co_return ok_status();
    }
    // The one branch whose status can be an error; the others end in ok whatever became of the
    // blob.
    co_return co_await apply_job(context, std::move(*job), blob.id);
  } else if (blob.kind == sealing::kind_job_result) {
    auto result = sealing::unseal_job_result(keys, blob.bytes);
    if (!result.ok()) {
      warn_unopened(context, job_result_envelope_text, result.error());
      co_return ok_status();
    }
    co_await apply_job_result(context, *result, blob.id);
  } else if (blob.kind == sealing::kind_job_cancel) {
    auto cancel = sealing::unseal_job_cancel(keys, blob.bytes);
    if (!cancel.ok()) {
      warn_unopened(context, job_cancel_envelope_text, cancel.error());
      co_return ok_status();
    }
    jobs::cancel_job(*context.app, cancel->job_id);
    co_await delete_blob_later(context.app, blob.id);
  } else if (blob.kind == sealing::kind_request || blob.kind == sealing::kind_response) {
    // Uses the same two steps a caller may run separately, so both routes treat a message alike.
    co_await hand_sealed_message(context, open_sealed_message(context, keys, blob), blob.id);
  }
  // A kind that matches no branch also ends here, with nothing done and its blob left alone.
  co_return ok_status();
}

SealedMessage open_sealed_message(const BlobContext& context, const keys::MachineKeys& keys, const SealedBlob& blob) {
  if (blob.kind == sealing::kind_request) {
    auto request = sealing::unseal_request(keys, blob.bytes);
    if (request.ok()) return std::move(*request);
    warn_unopened(context, request_envelope_text, request.error());
  } else if (blob.kind == sealing::kind_response) {
    auto response = sealing::unseal_response(keys, blob.bytes);
    if (response.ok()) return std::move(*response);
    warn_unopened(context, response_envelope_text, response.error());
  }
  // Stands for an envelope that did not open and for a kind that is neither request nor response;
  // only the former has been warned about.
  return std::monostate{};
}

// An empty message matches neither branch, so callers can pass on whatever open_sealed_message
// gave without testing it. The blob id moves along with the message, leaving its deletion to the
// requests object.
Task<void> hand_sealed_message(const BlobContext& context, SealedMessage message, std::string blob_id) {
  if (auto* request = std::get_if<roster::Request>(&message)) {
    co_await context.requests->spawn_request_handler(context.app, std::move(*request), std::move(blob_id));
  } else if (auto* response = std::get_if<roster::Response>(&message)) {
    co_await context.requests->resolve_pending_request(context.app, std::move(*response), std::move(blob_id));
  }
}

}  // namespace zelto::sync
