// The methods that rename this Device, nudge the sync connection, set the
// relay URL and register this Device's push token with the relay.
#pragma once

#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/local_api/method_registry.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

inline constexpr std::string_view no_relay_configured_text = "No relay configured";
inline constexpr std::string_view not_paired_text = "Not paired";

// device.rename: stores the trimmed name; replies with the name as sent.
MethodOutcome device_rename(app::App& app, const json::Value& params);

// sync.wake: a fresh relay client, the wake counted, the sync woken; null.
MethodOutcome sync_wake(app::App& app, const json::Value& params);

// config.set: a string `relay_url` sets the relay URL, any other value
// clears it, no key leaves it; replies with the relay URL in force.
MethodOutcome config_set(app::App& app, const json::Value& params);

// push.register: PUT /v1/push/token with `platform`, `token` and
// `environment` (a string, else null). The token is not kept here.
Task<MethodOutcome> push_register(app::App& app, json::Value params);

// push.unregister: DELETE /v1/push/token after the same checks.
Task<MethodOutcome> push_unregister(app::App& app);

void add_device_sync_methods(MethodRegistry& methods);

}  // namespace zelto::local_api
