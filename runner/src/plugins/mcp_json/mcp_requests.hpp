// The requests that manage the user's mcp.json servers (mcp.list, mcp.get,
// mcp.save, mcp.remove, mcp.reload, mcp.set_enabled, mcp.hide_tool,
// mcp.reconnect, mcp.sign_in, mcp.sign_out): handle_mcp_request runs one
// here, for this Device's local API and for the identity's other Devices
// alike; route_mcp_request picks the Runner that runs it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/mcp/server_sign_ins.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_json {

inline constexpr std::string_view missing_name_text = "missing name";
inline constexpr std::string_view missing_enabled_text = "missing enabled";
inline constexpr std::string_view missing_tool_text = "missing tool";
inline constexpr std::string_view missing_hidden_text = "missing hidden";

// How long a waited sign-in may take here.
inline constexpr std::chrono::seconds sign_in_wait_limit{330};
// How long another Runner gets to answer: a reconnect may start a server.
inline constexpr std::chrono::seconds remote_reconnect_limit{150};
inline constexpr std::chrono::seconds remote_request_limit{20};

// "The {name} sign-in did not finish.".
std::string sign_in_unfinished_text(std::string_view name);

// Whether the method is one of the ten above.
bool is_mcp_request_method(std::string_view method);

// The params' `name`: a text not blank once trimmed, used trimmed.
Result<std::string> require_server_name(const json::Value& params);

// Runs the method here: its answer (the server's details, the list, null
// or {message}) or the error text. "Unknown request {method}" for another
// method. A null `sign_ins` is this build's binding.
Task<Result<json::Value>> handle_mcp_request(std::shared_ptr<app::App> app, std::string method, json::Value params,
                                             std::shared_ptr<mcp::ServerSignIns> sign_ins = nullptr);

// Here when `runner_id` is absent, empty or this Device's id; else the
// method and params go to that Runner as a request, and its answer or the
// sending failure comes back unchanged.
Task<Result<json::Value>> route_mcp_request(std::shared_ptr<app::App> app, requests::RunnerRequests& runners,
                                            std::optional<std::string> runner_id, std::string method,
                                            json::Value params, std::shared_ptr<mcp::ServerSignIns> sign_ins = nullptr);

}  // namespace zelto::mcp_json
