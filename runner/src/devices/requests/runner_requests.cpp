/*
 * Implements the interface by passing each call straight to send_request_to_runner and holds no
 * state of its own. The queueing argument keeps its default, so these requests go through the
 * store's outbox, not the in-memory queue.
 */
#include "runner/src/devices/requests/runner_requests.hpp"

#include <utility>

#include "runner/src/devices/requests/send_request.hpp"

namespace zelto::requests {

Task<Result<json::Value>> RelayRunnerRequests::request_runner_with_timeout(app::App& app, std::string runner_id,
                                                                           std::string verb, json::Value body,
                                                                           std::chrono::seconds limit) {
  return send_request_to_runner(app, std::move(runner_id), std::move(verb), std::move(body), limit);
}

std::shared_ptr<RunnerRequests> relay_runner_requests() { return std::make_shared<RelayRunnerRequests>(); }

}  // namespace zelto::requests
