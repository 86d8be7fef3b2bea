/*
 * Each method starts the deletion of the blob as a detached task and finishes without waiting for
 * it, so the caller never learns how the deletion went.
 */
#include "runner/src/devices/sync/incoming_requests.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"

namespace zelto::sync {

Task<void> UnansweredRequests::spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                                     std::string blob_id) {
  log::debug(sync_log_target, requests_not_answered_text, {{"verb", request.verb}, {"id", request.id}});
  // The detached task runs on the executor of the coroutine that awaits this one.
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, jobs::consumed_job_blobs(*app).delete_consumed_job_blob(app, std::move(blob_id)));
}

// The response parameter is unnamed because its content is not read; the blob id alone is used.
Task<void> UnansweredRequests::resolve_pending_request(std::shared_ptr<app::App> app, roster::Response,
                                                       std::string blob_id) {
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, jobs::consumed_job_blobs(*app).delete_consumed_job_blob(app, std::move(blob_id)));
}

}  // namespace zelto::sync
