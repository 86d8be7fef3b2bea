#include "runner/src/api/device_requests/device_requests.hpp"

#include <optional>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "runner/src/api/bot_api/bot_memory_files.hpp"
#include "runner/src/api/device_requests/answer_request.hpp"
#include "runner/src/devices/requests/pending_requests.hpp"
#include "runner/src/devices/requests/request_check.hpp"

namespace zelto::device_requests {
namespace {

// The pass is held until the answer is sent and the blob deleted.
Task<void> answer_admitted(std::shared_ptr<app::App> app, roster::Request request, std::string blob_id,
                           RequestHandlers handlers, requests::RequestPass pass) {
  co_await answer_device_request(std::move(app), std::move(request), std::move(blob_id), std::move(handlers));
}

}  // namespace

DeviceRequests::DeviceRequests() : handlers_{std::make_shared<bot_api::AppBotMemoryFiles>()} {}

Task<void> DeviceRequests::spawn_request_handler(std::shared_ptr<app::App> app, roster::Request request,
                                                 std::string blob_id) {
  // Off the sync's loop, on the other loops in turn: a tunnel's data is
  // checked, decoded and delivered, and its tunnel opened, while the home
  // loop's thread goes on fetching and uploading for the sync.
  const auto executor = next_worker_loop(unserialised_executor(co_await boost::asio::this_coro::executor));
  std::optional<requests::RequestPass> pass = gate_.try_enter(requests::request_weight(request));
  if (pass) {
    spawn_detached(executor, answer_admitted(std::move(app), std::move(request), std::move(blob_id), handlers_,
                                             std::move(*pass)));
    co_return;
  }
  // Checked here, while the body its signature covers is still there; then
  // the body goes, and the answer is made from the id and verb alone.
  std::optional<std::string> refusal = requests::check_incoming_request(*app, request);
  if (!refusal) refusal = std::string(requests::request_busy_text);
  request.body = json::Value();
  spawn_detached(executor, answer_device_request(std::move(app), std::move(request), std::move(blob_id), handlers_,
                                                 std::move(refusal)));
}

Task<void> DeviceRequests::resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response,
                                                   std::string blob_id) {
  return requests::resolve_pending_request(std::move(app), std::move(response), std::move(blob_id));
}

}  // namespace zelto::device_requests
