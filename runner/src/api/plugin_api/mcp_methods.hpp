// The local API's methods of the user's MCP servers: mcp.parse, which reads
// pasted server JSON on this Device, and the ten management methods, which
// run on the Runner their `runner_id` names (this one without it).
#pragma once

#include <memory>
#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/mcp/server_sign_ins.hpp"
#include "runner/src/plugins/mcp_tools/standard_server_sign_ins.hpp"

namespace zelto::plugin_api {

// `runners` carries the requests for other Runners; `sign_ins` starts the
// sign-ins run here.
std::vector<local_api::MethodEntry> mcp_methods(
    std::shared_ptr<requests::RunnerRequests> runners = requests::relay_runner_requests(),
    std::shared_ptr<mcp::ServerSignIns> sign_ins = mcp_tools::standard_server_sign_ins());

}  // namespace zelto::plugin_api
