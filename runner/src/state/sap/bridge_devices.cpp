/*
 * Asks the App's bridge signer check first and the roster only when that says no; a key that
 * neither knows is no bridge.
 */
#include "runner/src/state/sap/bridge_devices.hpp"

#include <optional>

#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sap/sap_states.hpp"

namespace zelto::sap {

bool is_bridge_device(app::App& app, std::string_view key) {
  if (sap::room(app).is_bridge_signer(app, key)) return true;
  const std::optional<roster::Device> device = roster::find_device(app, key);
  return device && device->os == bridge_device_os;
}

}  // namespace zelto::sap
