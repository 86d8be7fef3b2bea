// Where one pairing offered by this Device stands, as `pair.status` shows it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/src/json/value.hpp"

namespace zelto::pairing {

inline constexpr std::string_view unknown_pairing_text = "Unknown pairing";

struct PairingWaiting {};
struct PairingCompleted {
  // The joined Device's summary.
  json::Value device;
};
struct PairingFailed {
  std::string error;
};
using PairingState = std::variant<PairingWaiting, PairingCompleted, PairingFailed>;

// {"state":"waiting"}, {"device":…,"state":"completed"} or
// {"error":…,"state":"failed"}.
json::Value pairing_state_to_value(const PairingState& state);

}  // namespace zelto::pairing
