// Pairing the bridge the gateway named: it becomes a machine of this
// account on its relay (which becomes this Device's relay), the Device
// "Kelvane Gateway" of the roster, and is published to the identity's other
// Devices, once per bridge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/sap/bridge_devices.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

inline constexpr std::string_view bridge_device_name = "Kelvane Gateway";
inline constexpr std::string_view pairing_failed_message = "pairing the bridge; trying again later";
inline constexpr std::string_view keeping_pairing_message = "keeping the bridge's pairing";
inline constexpr std::string_view no_relay_in_force_text = "; set this Device's relay to it to pair the bridge";

// The bridge's roster Device, updated `now` (whole seconds).
roster::Device bridge_device(const Bridge& bridge, std::int64_t now);

// Whether two relay URLs name one relay: scheme and host in any case, a
// trailing "/" ignored, the rest byte for byte.
bool same_relay_url(std::string_view a, std::string_view b);

// Pairs the stored bridge when it is not paired yet; never fails to its
// caller: a failed attempt is logged and tried again by the next call.
// A bridge on another relay than the one in force is not paired, since
// pairing makes the bridge's relay this Device's.
Task<void> pair_bridge_machine(SapState& sap, app::App& app);

}  // namespace zelto::sap
