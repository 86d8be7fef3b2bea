// The waiters of requests this Device sent to other Runners: one per
// request id, taken by the first Response that names it. A Response nobody
// waits for (late, replayed or never asked for) is dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::requests {

// The receiving end for the request's Response, registered before the
// request leaves; an entry of the same id is replaced and dropped.
OneshotReceiver<roster::Response> expect_response(app::App& app, std::string_view request_id);
// Removes the entry, whatever its state.
void forget_pending_request(app::App& app, std::string_view request_id);
// Hands the Response to its waiter and removes the entry; false when
// nobody waits for it.
bool deliver_response(app::App& app, roster::Response response);
// Whether a waiter is registered under the id; how many are.
bool is_request_pending(app::App& app, std::string_view request_id);
std::size_t pending_request_count(app::App& app);

// deliver_response, then deletes the carrying blob in a task of its own;
// returns at once.
Task<void> resolve_pending_request(std::shared_ptr<app::App> app, roster::Response response, std::string blob_id);

}  // namespace zelto::requests
