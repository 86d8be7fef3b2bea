// The binding of requests between Devices on the sync side: incoming
// requests are answered and responses handed to their waiters.
#pragma once

#include <memory>
#include <string>

#include "runner/src/api/device_requests/device_request_verbs.hpp"
#include "runner/src/devices/sync/incoming_requests.hpp"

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

}  // namespace zelto::device_requests
