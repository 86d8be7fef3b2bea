// What sync says when this Device cannot store what its other Devices sent:
// the error ends the pass, so the cursor stays before the record and the
// session retries it with its back-off.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::sync {

inline constexpr std::string_view cannot_store_prefix = "Cannot store what arrives from your other Devices: ";

// "Cannot store what arrives from your other Devices: {error}"
inline std::string cannot_store_text(const Error& error) {
  return std::string(cannot_store_prefix) + error.message();
}

inline relay::RelayCallError cannot_store_error(const Error& error) {
  return relay::relay_error(cannot_store_text(error));
}

}  // namespace zelto::sync
