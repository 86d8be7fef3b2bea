// Requests to the Runner of another Device of the identity, as the local
// API's forwarded methods and the plugins' remote operations make them: one
// interface, so that a test stands in for the other Runner and the relay
// between them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::requests {

class RunnerRequests {
 public:
  virtual ~RunnerRequests() = default;
  // Sends the verb and body to that Runner as a signed request through the
  // relay and waits at most `limit` for its response: its body, or the
  // failure text (the other Runner's error, offline, no relay, no keys…).
  virtual Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id,
                                                                std::string verb, json::Value body,
                                                                std::chrono::seconds limit) = 0;
};

// This build's: send_request_to_runner with the caller's limit.
class RelayRunnerRequests final : public RunnerRequests {
 public:
  Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id, std::string verb,
                                                        json::Value body, std::chrono::seconds limit) override;
};

std::shared_ptr<RunnerRequests> relay_runner_requests();

}  // namespace zelto::requests
