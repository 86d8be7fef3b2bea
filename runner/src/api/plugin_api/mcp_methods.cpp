/*
 * Answers the `mcp.` calls of the local API. Pasted JSON is parsed in place, with no Runner
 * involved. The other methods share one handler, which leaves the choice of Runner and the meaning
 * of the method to route_mcp_request and returns its outcome unchanged.
 */
#include "runner/src/api/plugin_api/mcp_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "runner/src/plugins/mcp_json/mcp_requests.hpp"
#include "runner/src/plugins/mcp_json/server_imports.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::plugin_api {
namespace {

using local_api::MethodCall;
using local_api::MethodOutcome;

Task<MethodOutcome> parse_pasted(MethodCall call) {
  const json::Value* text = api_params::find_param(call.params, "text");
  // A missing or non-string `text` is parsed as an empty string, so the parser decides the answer.
  const std::string pasted = text != nullptr && text->is_string() ? text->as_string() : std::string();
  co_return mcp_json::parse_pasted_mcp_json(pasted);
}

Task<MethodOutcome> manage(MethodCall call, std::shared_ptr<requests::RunnerRequests> runners,
                           std::shared_ptr<mcp::ServerSignIns> sign_ins) {
  // Read before `call.params` is moved into the request below.
  std::optional<std::string> runner_id = api_params::optional_string_param(call.params, "runner_id");
  Task<MethodOutcome> routed = mcp_json::route_mcp_request(call.app, *runners, std::move(runner_id),
                                                                    std::move(call.method), std::move(call.params),
                                                                    std::move(sign_ins));
  co_return co_await std::move(routed);
}

}  // namespace

std::vector<local_api::MethodEntry> mcp_methods(std::shared_ptr<requests::RunnerRequests> runners,
                                                std::shared_ptr<mcp::ServerSignIns> sign_ins) {
  std::vector<local_api::MethodEntry> methods = {{"mcp.parse", parse_pasted}};
  for (std::string_view name : {"mcp.get", "mcp.list", "mcp.hide_tool", "mcp.reconnect", "mcp.reload", "mcp.remove",
                                "mcp.save", "mcp.set_enabled", "mcp.sign_in", "mcp.sign_out"}) {
    // The lambda holds its own references to both services, and `manage` takes copies, so they
    // last until the coroutine ends.
    methods.push_back({name, [runners, sign_ins](MethodCall call) { return manage(std::move(call), runners, sign_ins); }});
  }
  return methods;
}

}  // namespace zelto::plugin_api
