// Where a request or a response that another Device sealed to this machine
// goes once it is opened: the request handler answers it, the pending
// request it answers takes the response. Both consume the relay blob that
// carried it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

class IncomingRequests {
 public:
  virtual ~IncomingRequests() = default;

  // Checks the sender, answers the request in a task of its own and
  // deletes the blob; returns at once.
  virtual Task<void> spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                           std::string blob_id) = 0;
  // Wakes the caller that waits for this response, if any, and deletes the
  // blob; returns at once.
  virtual Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                             std::string blob_id) = 0;
};

inline constexpr std::string_view requests_not_answered_text = "requests are not answered by this build yet";

// Where a sync that answers no requests hands them (a one-shot command's;
// serve binds DeviceRequests): a request is dropped with a debug line, a
// response finds nobody waiting; either blob is deleted.
class UnansweredRequests final : public IncomingRequests {
 public:
  Task<void> spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                   std::string blob_id) override;
  Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                     std::string blob_id) override;
};

}  // namespace zelto::sync
