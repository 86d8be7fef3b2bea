// The local API's identity methods: a new identity on this Device, one
// restored from its backup phrase, leaving the identity, ending it on the
// relay for every Device, and removing one Device from it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity_api {

inline constexpr std::string_view no_identity_here_text = "This Device has no identity";

// identity.create: {"device_id", "phrase"}, the phrase's groups joined by
// single spaces. An absent or empty `device_name` names the Device after
// this computer.
Result<json::Value> identity_create(app::App& app, const json::Value& params);

// identity.restore: {"device_id"} once the identity is restored from the
// required `phrase`.
Task<Result<json::Value>> identity_restore(app::App& app, json::Value params);

// identity.forget: revokes this machine on the relay as best it can, then
// forgets the identity here; null.
Task<Result<json::Value>> identity_forget(app::App& app, relay::RelayMachineAccess& access);

// identity.delete: with a relay URL, DELETE /v1/identity first (a 410
// counts as done) and nothing is wiped unless the relay agreed; then the
// identity is forgotten here; null.
Task<Result<json::Value>> identity_delete(app::App& app, relay::RelayMachineAccess& access);

// identity.create, identity.restore, identity.forget, identity.delete and
// device.unpair; the last three reach the relay through `access`.
std::vector<local_api::MethodEntry> identity_methods(
    std::shared_ptr<relay::RelayMachineAccess> access = relay::sign_in_relay_machine_access());

}  // namespace zelto::identity_api
