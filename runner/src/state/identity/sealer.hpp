// Sealing what this Device gives to the relay: account-key envelopes for the
// identity's own Devices, sealed boxes for one machine.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/identity/account_key.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

class Sealer {
 public:
  virtual ~Sealer() = default;

  // A random 24-byte nonce and the XChaCha20-Poly1305 ciphertext of
  // `plaintext` under the account key, bound to `associated_data` (the
  // blob kind: "roster", "machine", "credentials", "chat", "file").
  virtual Result<std::vector<std::uint8_t>> seal_envelope(const AccountKey& key, std::string_view associated_data,
                                                          std::string_view plaintext) const = 0;

  // A sealed box of `plaintext` for the holder of the X25519 public key
  // `recipient_box_pubkey` (base64url text).
  virtual Result<std::vector<std::uint8_t>> seal_box(std::string_view recipient_box_pubkey,
                                                     std::string_view plaintext) const = 0;
};

// The App's sealer.
Sealer& sealer(const app::App& app);

}  // namespace zelto::identity
