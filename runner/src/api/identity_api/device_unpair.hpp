// device.unpair: removes a Device from the identity. This Device leaves as
// with identity.forget; another one is deleted on the relay first, and
// only once the relay agreed (or no longer knew it) is it removed here.
#pragma once

#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity_api {

inline constexpr std::string_view set_relay_first_text = "Set a relay URL first.";

// Removes every record kept under `device_id`: the roster Device, when it
// was last seen, its live turns and its presence entries. Saves the roster
// and announces roster.changed and the running turns.
Status remove_device_records(app::App& app, std::string_view device_id);

// Null, or the first failure: a missing `id`, "Set a relay URL first.",
// "No identity on this Device", the token's or the relay's text. A 404
// from the relay counts as done.
Task<Result<json::Value>> device_unpair(app::App& app, relay::RelayMachineAccess& access, json::Value params);

}  // namespace zelto::identity_api
