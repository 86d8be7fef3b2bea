// The bindings of requests between Devices: the sync side's incoming
// requests and responses, the bot methods' requests to other Runners and
// the command cards' forwarder.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "runner/src/api/device_requests/device_request_verbs.hpp"
#include "runner/src/api/local_api/command_card_methods.hpp"
#include "runner/src/devices/sync/incoming_requests.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::device_requests {

// Answers each request in a detached task of its own and hands each
// response to its waiter; both return at once.
class DeviceRequests final : public sync::IncomingRequests {
 public:
  // The bots' real memory files unless others are given.
  DeviceRequests();
  explicit DeviceRequests(RequestHandlers handlers) : handlers_(std::move(handlers)) {}

  Task<void> spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                   std::string blob_id) override;
  Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                     std::string blob_id) override;

 private:
  RequestHandlers handlers_;
};

// send_request_to_runner with the caller's limit.
class RelayRunnerRequests final : public bot_api::RunnerRequests {
 public:
  Task<Result<json::Value>> request_runner_with_timeout(app::App& app, std::string runner_id, std::string verb,
                                                        json::Value body, std::chrono::seconds limit) override;
};

// The command cards' forwarder: the request goes to the bot's Runner.
Task<Result<json::Value>> forward_to_bot_runner(std::shared_ptr<app::App> app, roster::Bot bot,
                                                local_api::RunnerRequest request);

}  // namespace zelto::device_requests
