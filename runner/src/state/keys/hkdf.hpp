// HKDF-SHA256 (RFC 5869) and the one derivation every key of the system
// comes from: a 32-byte secret, the fixed salt "zelto-v2" and a label.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::keys {

// Every Device uses this salt; another one would give other keys from the
// same secret.
inline constexpr std::string_view derivation_salt = "zelto-v2";

inline constexpr std::string_view label_identity_sign = "identity/sign";
inline constexpr std::string_view label_identity_content_box = "identity/content-box";
inline constexpr std::string_view label_machine_sign = "machine/sign";
inline constexpr std::string_view label_machine_box = "machine/box";
inline constexpr std::string_view label_push = "push";

// Extract and expand; `length` up to 255 × 32 bytes.
// Asking for more is a fault of the caller: it stops the process.
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input,
                                      std::span<const std::uint8_t> info, std::size_t length);

// HKDF-SHA256 of `secret` with the fixed salt and the label as info, 32 bytes.
SecretKey derive_key_hkdf(std::span<const std::uint8_t, key_size> secret, std::string_view label);

}  // namespace zelto::keys
