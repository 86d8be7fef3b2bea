// Plugin requests: one plugin method run on the Runner that owns the
// plugin (handle_plugin_request), reached from this Device's local API
// through route_plugin_request and from the identity's other Devices
// through their signed requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"

namespace zelto::installed {

inline constexpr std::string_view missing_plugin_id_text = "missing plugin_id";
inline constexpr std::string_view inline_install_source = "inline";
// How long a plugin request waits for another Runner's answer.
inline constexpr std::chrono::seconds plugin_request_limit{20};

// "Unknown request {method}".
std::string unknown_request_text(std::string_view method);

// The params' `plugin_id` when it is a text (any text, the empty one too);
// "missing plugin_id" otherwise.
Result<std::string> require_plugin_id(const json::Value& params);

// Runs the method here. `asker` is the id of the Device that sent it, none
// for this Device's own local API. A method this build does not hold answers
// "Unknown request {method}". Blocking work goes to the blocking pool; the
// caller keeps the App alive.
Task<Result<json::Value>> handle_plugin_request(std::shared_ptr<app::App> app, std::string method,
                                                json::Value params, std::optional<std::string> asker);

// Runs the method here when `runner_id` is this Device's id, else sends it
// to that Runner (plugin_request_limit) and answers what comes back,
// result or error text, unchanged.
Task<Result<json::Value>> route_plugin_request(std::shared_ptr<app::App> app, requests::RunnerRequests& runners,
                                               std::string runner_id, std::string method, json::Value params);

}  // namespace zelto::installed
