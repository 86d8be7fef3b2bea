/*
 * Matches responses to the callers waiting for them, through a map in the App from request id to a
 * one-shot sender. A caller registers with expect_response before its answer can arrive and keeps
 * the receiver. Delivery and forgetting both take the entry out under the lock, so one
 * registration is used at most once.
 */
#include "runner/src/requests/pending_requests.hpp"

#include <map>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/app/app.hpp"

namespace zelto::requests {
namespace {

using Waiters = std::map<std::string, OneshotSender<roster::Response>>;

// The entry moved out of the map, so that it is destroyed (or sent on)
// after the lock is released.
OneshotSender<roster::Response> take_waiter(app::App& app, std::string_view request_id) {
  OneshotSender<roster::Response> taken;
  app.pending_requests.with_lock([&](Waiters& waiters) {
    const auto found = waiters.find(std::string(request_id));
    if (found == waiters.end()) return;
    taken = std::move(found->second);
    waiters.erase(found);
  });
  return taken;
}

}  // namespace

OneshotReceiver<roster::Response> expect_response(app::App& app, std::string_view request_id) {
  auto [sender, receiver] = oneshot<roster::Response>();
  // Registering an id twice replaces the first sender. The old one is moved here so that it is
  // destroyed on return, outside the lock.
  OneshotSender<roster::Response> replaced;
  app.pending_requests.with_lock([&](Waiters& waiters) {
    auto& slot = waiters[std::string(request_id)];
    replaced = std::move(slot);
    slot = std::move(sender);
  });
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(receiver);
}

void forget_pending_request(app::App& app, std::string_view request_id) { (void)take_waiter(app, request_id); }

bool deliver_response(app::App& app, roster::Response response) {
  OneshotSender<roster::Response> waiter = take_waiter(app, response.request_id);
  return waiter.send(std::move(response));
}

bool is_request_pending(app::App& app, std::string_view request_id) {
  return app.pending_requests.with_lock(
      [&](const Waiters& waiters) { return waiters.contains(std::string(request_id)); });
}

// The waiter gets its response first; the blob is then deleted in a detached task, so the caller
// does not wait for the deletion.
Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response, std::string blob_id) {
  (void)deliver_response(*app, std::move(response));
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, app->job_blobs->delete_consumed_job_blob(app, std::move(blob_id)));
}

}  // namespace zelto::requests
