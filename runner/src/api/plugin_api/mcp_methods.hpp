// The local API's methods of the user's MCP servers: mcp.parse, which reads
// pasted server JSON on this Device, and the ten management methods, which
// run on the Runner their `runner_id` names (this one without it).
#pragma once

#include <memory>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/plugins/mcp/server_sign_ins.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::plugin_api {

// `runners` carries the requests for other Runners; `sign_ins` starts the
// sign-ins run here.
void register_mcp_methods(local_api::MethodRegistry& methods, std::shared_ptr<bot_api::RunnerRequests> runners,
                          std::shared_ptr<mcp::ServerSignIns> sign_ins);

}  // namespace zelto::plugin_api
