// Which Devices are SAP bridges of the identity. A bridge may ask this
// Runner for nothing but its tunnels and never starts a turn here, so the
// requests and jobs it signs are refused outside those.
#pragma once

#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::sap {

// No Device of ours reports this os; the rules for a bridge key on it.
inline constexpr std::string_view bridge_device_os = "server";

// Whether `key` belongs to a SAP bridge of the identity: this computer's
// (the App's bridge signer check), or a roster Device with that id whose os
// is exactly "server", as a pairing elsewhere published it. Only this
// computer's bridge opens tunnels here.
bool is_bridge_device(app::App& app, std::string_view key);

}  // namespace zelto::sap
