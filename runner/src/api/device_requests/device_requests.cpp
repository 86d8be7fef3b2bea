#include "runner/src/api/device_requests/device_requests.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/api/bot_api/bot_memory_files.hpp"
#include "runner/src/api/device_requests/answer_request.hpp"
#include "runner/src/devices/requests/pending_requests.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::device_requests {

DeviceRequests::DeviceRequests() : handlers_{std::make_shared<bot_api::AppBotMemoryFiles>()} {}

Task<void> DeviceRequests::spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                                 std::string blob_id) {
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, answer_device_request(std::move(app), std::move(request), std::move(blob_id), handlers_));
}

Task<void> DeviceRequests::resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                                   std::string blob_id) {
  return requests::resolve_pending_request(std::move(app), std::move(response), std::move(blob_id));
}

}  // namespace zelto::device_requests
