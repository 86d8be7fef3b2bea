// The local API's custom provider methods: providers.list_models asks a
// server which models it offers and stores nothing; providers.connect_custom
// checks the server and key the same way, settles the models and stores the
// provider. Failures are checked in a fixed order, every check that needs no
// request before the probe.
#pragma once

#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::app {
class App;
}

namespace zelto::provider_api {

// {"listed": whether the server published a list, "models": its chat
// models in the server's order}.
Task<Result<json::Value>> providers_list_models(app::App& app, json::Value params);

// {"kind": the provider's id, "providers": the statuses read after the
// store}. With `kind` naming a stored provider its id and created_at stay.
Task<Result<json::Value>> providers_connect_custom(app::App& app, json::Value params);

// providers.list_models and providers.connect_custom.
std::vector<local_api::MethodEntry> provider_custom_methods();

}  // namespace zelto::provider_api
