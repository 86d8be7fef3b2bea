// The binding of requests between Devices on the sync side: incoming
// requests are answered and responses handed to their waiters.
#pragma once

#include <memory>
#include <string>

#include "runner/src/api/device_requests/device_request_verbs.hpp"
#include "runner/src/devices/requests/request_gate.hpp"
#include "runner/src/devices/sync/incoming_requests.hpp"

namespace zelto::device_requests {

// Answers each request in a detached task of its own, as many at once as
// the gate lets in (the rest are answered busy), and hands each response
// to its waiter; both return at once.
class DeviceRequests final : public sync::IncomingRequests {
 public:
  // The bots' real memory files unless others are given.
  DeviceRequests();
  explicit DeviceRequests(RequestHandlers handlers, requests::RequestLimits limits = {})
      : handlers_(std::move(handlers)), gate_(limits) {}

  Task<void> spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                   std::string blob_id) override;
  Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                     std::string blob_id) override;

 private:
  RequestHandlers handlers_;
  requests::RequestGate gate_;
};

}  // namespace zelto::device_requests
