// Registering this computer with the gateway as a device of an
// organization, and keeping the bridge the gateway names for it. The bridge
// becomes a Device of the identity and receives this Device's relay token,
// so only a bridge that passes every check below is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/records/roster/device.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

inline constexpr std::string_view no_keys_text = "this computer has no keys";
inline constexpr std::string_view no_machine_id_text = "the gateway gave no machine id";
inline constexpr std::string_view unusable_bridge_message = "the gateway named an unusable bridge";
// The platform this build serves, told to the gateway.
inline constexpr std::string_view device_platform = "linux";

// The arguments of the register call.
json::Value registration_arguments(std::string_view organization_id, std::string_view name,
                                   std::string_view sign_key, std::string_view box_key);

// The bridge of the answer's "relay" object when its "url", "bridgeSign"
// and "bridgeBox" are all strings; none otherwise.
std::optional<Bridge> named_bridge(const json::Value& answer);

// Why a named bridge must not be kept: a URL that fails the relay-URL rule
// (plain http only to this computer) or has no host, user-info, a query or
// a fragment; a signing key that is no Ed25519 key or a box key that is not
// 32 bytes; a signing key that is one of `own_ids` or the id of a roster
// Device that is not a bridge (os other than "server").
Status check_named_bridge(const Bridge& bridge, const std::vector<std::string>& own_ids,
                          const std::vector<roster::Device>& roster_devices);

// Registers this computer for the organization: stores and saves the
// machine id the gateway gives and, when it names a usable bridge, the
// bridge, then pairs it. An unusable bridge is logged and left out; the
// registration still succeeds.
Task<Status> register_sap_device(SapState& sap, app::App& app, std::string organization_id);

}  // namespace zelto::sap
