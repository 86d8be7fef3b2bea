#include "runner/src/state/sap/bridge_devices.hpp"

#include <optional>

#include "runner/src/state/app/app.hpp"

namespace zelto::sap {

bool is_bridge_device(app::App& app, std::string_view key) {
  if (app.sap_states.is_bridge_signer(app, key)) return true;
  const std::optional<roster::Device> device = app.find_device(key);
  return device && device->os == bridge_device_os;
}

}  // namespace zelto::sap
