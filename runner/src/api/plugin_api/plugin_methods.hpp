// The local API methods that manage plugins on any of the identity's
// Runners: plugins.install, plugins.uninstall, plugins.set_variables,
// plugins.sign_out, plugins.detail and plugins.auth.cancel. Each names the
// Runner by `runner_id` and hands the work to route_plugin_request.
#pragma once

#include <memory>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::plugin_api {

// "No plugin {plugin_id} in the marketplace".
std::string no_marketplace_plugin_text(std::string_view plugin_id);

// `runners` carries the requests for other Runners.
void register_plugin_methods(local_api::MethodRegistry& methods, std::shared_ptr<bot_api::RunnerRequests> runners);

}  // namespace zelto::plugin_api
