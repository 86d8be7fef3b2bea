#include "runner/src/devices/requests/pending_requests.hpp"

#include <map>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"

namespace zelto::requests {
namespace {

// Request id -> the one task that waits for its Response.
using Waiters = std::map<std::string, OneshotSender<roster::Response>>;

// The waiters of each open App, by its address; an App's entry goes with
// its last waiter, so a later App at the same address starts empty.
Guarded<std::map<const app::App*, Waiters>>& pending_requests() {
  static Guarded<std::map<const app::App*, Waiters>> pending;
  return pending;
}

// The entry moved out of the map, so that it is destroyed (or sent on)
// after the lock is released.
OneshotSender<roster::Response> take_waiter(app::App& app, std::string_view request_id) {
  OneshotSender<roster::Response> taken;
  pending_requests().with_lock([&](std::map<const app::App*, Waiters>& apps) {
    const auto waiters = apps.find(&app);
    if (waiters == apps.end()) return;
    const auto found = waiters->second.find(std::string(request_id));
    if (found == waiters->second.end()) return;
    taken = std::move(found->second);
    waiters->second.erase(found);
    if (waiters->second.empty()) apps.erase(waiters);
  });
  return taken;
}

}  // namespace

OneshotReceiver<roster::Response> expect_response(app::App& app, std::string_view request_id) {
  auto [sender, receiver] = oneshot<roster::Response>();
  OneshotSender<roster::Response> replaced;
  pending_requests().with_lock([&](std::map<const app::App*, Waiters>& apps) {
    auto& slot = apps[&app][std::string(request_id)];
    replaced = std::move(slot);
    slot = std::move(sender);
  });
  return std::move(receiver);
}

void forget_pending_request(app::App& app, std::string_view request_id) { (void)take_waiter(app, request_id); }

bool deliver_response(app::App& app, roster::Response response) {
  OneshotSender<roster::Response> waiter = take_waiter(app, response.request_id);
  return waiter.send(std::move(response));
}

bool is_request_pending(app::App& app, std::string_view request_id) {
  return pending_requests().with_lock([&](const std::map<const app::App*, Waiters>& apps) {
    const auto waiters = apps.find(&app);
    return waiters != apps.end() && waiters->second.contains(std::string(request_id));
  });
}

std::size_t pending_request_count(app::App& app) {
  return pending_requests().with_lock([&](const std::map<const app::App*, Waiters>& apps) {
    const auto waiters = apps.find(&app);
    return waiters == apps.end() ? std::size_t{0} : waiters->second.size();
  });
}

Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response, std::string blob_id) {
  (void)deliver_response(*app, std::move(response));
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, jobs::consumed_job_blobs(*app).delete_consumed_job_blob(app, std::move(blob_id)));
}

}  // namespace zelto::requests
