// The local API methods whose browser half may run on this computer for a
// plugin on another Runner: plugins.connect and chats.permission. For a
// plugin on this Runner both go to its own plugin request handler.
#pragma once

#include <memory>

#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::plugin_api {

inline constexpr std::string_view not_a_permission_request_text = "Not a permission request";
inline constexpr std::string_view missing_decision_text = "missing decision";

// `runners` carries the requests for other Runners; `opener` opens the
// pages of their sign-ins here.
void register_sign_in_methods(local_api::MethodRegistry& methods, std::shared_ptr<bot_api::RunnerRequests> runners,
                              std::shared_ptr<sign_in::SignInPageOpener> opener);

}  // namespace zelto::plugin_api
