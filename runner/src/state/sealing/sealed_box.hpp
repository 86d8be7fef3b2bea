// Sealed boxes: libsodium's crypto_box_seal layout, byte for byte. Anyone may
// seal to an X25519 public key; only its secret opens. Layout: the
// ephemeral public key (32), the Poly1305 tag (16), then the XSalsa20
// ciphertext; the nonce is BLAKE2b-24 of the ephemeral and recipient keys.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::sealing {

inline constexpr std::size_t sealed_box_overhead = 48;

inline constexpr std::string_view seal_failed_text = "seal failed";
inline constexpr std::string_view unseal_failed_text = "unseal failed: not addressed to this key";

// Seals to the key text (base64url, trailing "=" allowed): the key's
// decoding error unchanged ("expected 32 bytes", …), else "seal failed".
// The output is allocated once; libsodium wipes the ephemeral secret.
Result<std::vector<std::uint8_t>> seal_to_key(std::string_view recipient, std::span<const std::uint8_t> plaintext);

// Opens with an X25519 box secret (a key set's, or a pairing key pair's); the
// recipient key of the nonce is recomputed from it. Any failure:
// "unseal failed: not addressed to this key".
Result<std::vector<std::uint8_t>> unseal_with_key(const keys::SecretKey& box_secret,
                                                  std::span<const std::uint8_t> sealed);
// The same with a key set's box keys: its public key is the one it holds,
// which spares the recomputation (a scalar multiplication, about as much
// work as the opening itself).
Result<std::vector<std::uint8_t>> unseal_with_key(const keys::KeySet& keys, std::span<const std::uint8_t> sealed);

}  // namespace zelto::sealing
