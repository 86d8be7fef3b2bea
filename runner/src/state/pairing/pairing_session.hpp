// One pairing this Device offers, as the App keeps it under its code.
#pragma once

#include <optional>

#include "base/src/base/async/cancellation.hpp"
#include "runner/src/state/pairing/pairing_state.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::pairing {

struct PairingSession {
  PairingState state;
  // Shared with the wait task: triggered by pair.cancel.
  CancellationToken cancel;
  // The pairing key pair's secret: it opens the one request sealed to `ek`,
  // and goes when the wait task ends.
  std::optional<keys::SecretKey> pairing_secret;
};

}  // namespace zelto::pairing
