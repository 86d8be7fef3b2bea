// The local API's browser sign-in and disconnect methods: each sign-in
// holds its request open until the browser has come back, fails, or a newer
// sign-in, providers.auth.cancel or providers.disconnect cancels it.
#pragma once

#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/provider_auth/sign_in_services.hpp"

namespace zelto::app {
class App;
}

namespace zelto::provider_api {

// {email, providers}; "Sign-in cancelled" when cancelled first, else the
// sign-in's own failure text.
Task<Result<json::Value>> providers_connect_grok(app::App& app, const provider_auth::SignInServices& services);
Task<Result<json::Value>> providers_connect_chatgpt(app::App& app, const provider_auth::SignInServices& services);

// Cancels any sign-in first, then drops the provider named by `kind`;
// answers {providers}.
Task<Result<json::Value>> providers_disconnect(app::App& app, const json::Value& params,
                                               const provider_auth::SignInServices& services);

// providers.connect_chatgpt, providers.connect_grok, providers.auth.cancel
// and providers.disconnect, each call with the build's sign-in services.
std::vector<local_api::MethodEntry> provider_sign_in_methods();

}  // namespace zelto::provider_api
