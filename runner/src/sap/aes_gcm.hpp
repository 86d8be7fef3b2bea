// AES-256-GCM sealing in place with a 12-byte nonce and a 16-byte tag.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::sap {

inline constexpr std::string_view aes_key_refused_text = "AES key";
inline constexpr std::string_view sealing_failed_text = "sealing failed";

// Encrypts `data` in place under `key` and `nonce`, authenticating
// `associated` too, and writes the tag. Errors: "AES key" when the cipher
// refuses the key, "sealing failed" when the encryption fails.
Status aes_256_gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                        std::string_view associated, std::span<std::uint8_t> data,
                        std::span<std::uint8_t, 16> tag);

}  // namespace zelto::sap
