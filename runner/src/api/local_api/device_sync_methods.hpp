// The methods that rename this Device, nudge and await the sync
// connection, say which chat is on screen and register this Device's push
// token with the relay.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "runner/src/api/local_api/method_registry.hpp"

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

// push.register: PUT /v1/push/token with `platform`, `token` and
// `environment` (a string, else null). The token is not kept here.
Task<MethodOutcome> push_register(app::App& app, json::Value params);

// push.unregister: DELETE /v1/push/token after the same checks.
Task<MethodOutcome> push_unregister(app::App& app);

// sync.account waits at most this long for the sync to catch up.
inline constexpr std::chrono::seconds account_sync_wait{30};

// sync.account: once the sync has caught up with the relay for this
// machine (at once without a machine record, or when it has before), or
// after account_sync_wait, `{"providers":[…]}` from the credentials then.
Task<MethodOutcome> sync_account(std::shared_ptr<app::App> app);

// ui.watching: `chat_id` (a string) becomes the watched chat; none clears
// it. Null. The connection that set it clears it when it ends.
MethodOutcome ui_watching(app::App& app, const json::Value& params);

// device.rename, sync.account, sync.wake, ui.watching, push.register and
// push.unregister.
std::vector<MethodEntry> device_sync_methods();

}  // namespace zelto::local_api
