// Sealing a push notice for the identity's other Devices: a 12-byte random
// nonce, then the ChaCha20-Poly1305 (IETF) ciphertext of the notice's compact
// JSON with its tag, under a key derived from the account key with the label
// "push" and the associated data "push". The relay that carries it sees only
// the sealed bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/secret_key.hpp"
#include "runner/src/state/records/chat/push_notice.hpp"

namespace zelto::push {

inline constexpr std::size_t push_nonce_size = 12;
inline constexpr std::size_t push_tag_size = 16;
inline constexpr std::string_view push_associated_data = "push";

using AccountKeyBytes = std::span<const std::uint8_t, keys::key_size>;
// Fills the nonce; the operating system's random source unless a test
// fixes it.
using NonceSource = std::function<void(std::span<std::uint8_t>)>;

// "encryption failed" on failure.
Result<std::vector<std::uint8_t>> seal_push_notice(AccountKeyBytes account_key, const chat::PushNotice& notice,
                                                   const NonceSource& nonce = {});

// The inverse, for the receiving side: 12 bytes or fewer give "envelope too
// short", any other refusal "decryption failed", then the JSON reader's
// errors.
Result<chat::PushNotice> open_push_notice(AccountKeyBytes account_key, std::span<const std::uint8_t> sealed);

// The AEAD itself under a ready key, for the known-answer test of the
// primitive: nonce ‖ ciphertext ‖ tag.
Result<std::vector<std::uint8_t>> seal_push_bytes(AccountKeyBytes key, std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> associated,
                                                  std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> open_push_bytes(AccountKeyBytes key, std::span<const std::uint8_t> associated,
                                                  std::span<const std::uint8_t> sealed);

}  // namespace zelto::push
