// The local API methods that manage plugins on any of the identity's
// Runners: plugins.install, plugins.uninstall, plugins.set_variables,
// plugins.connect, plugins.auth.cancel, plugins.detail and
// plugins.sign_out. Each names the Runner by `runner_id` and hands the work
// to route_plugin_request; plugins.connect for a plugin on another Runner
// carries the sign-in's browser half on this computer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/sign_in/sign_in_page_opener.hpp"

namespace zelto::plugin_api {

// "No plugin {plugin_id} in the marketplace".
std::string no_marketplace_plugin_text(std::string_view plugin_id);

// `runners` carries the requests for other Runners; `opener` opens the
// pages of their sign-ins here.
std::vector<local_api::MethodEntry> plugin_methods(
    std::shared_ptr<requests::RunnerRequests> runners = requests::relay_runner_requests(),
    std::shared_ptr<sign_in::SignInPageOpener> opener = sign_in::browser_page_opener());

}  // namespace zelto::plugin_api
