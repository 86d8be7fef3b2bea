// Account-key envelopes: a 24-byte random nonce, then the XChaCha20-Poly1305
// (IETF) ciphertext with its tag, under the identity's 32-byte account key,
// with the blob kind's name as associated data so a payload of one kind
// never opens as another.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::sealing {

inline constexpr std::size_t envelope_nonce_size = 24;
inline constexpr std::size_t envelope_overhead = 40;

inline constexpr std::string_view encryption_failed_text = "encryption failed";
inline constexpr std::string_view envelope_too_short_text = "envelope too short";
inline constexpr std::string_view decryption_failed_text = "decryption failed";

// The kinds sealed as envelopes; the name is the associated data.
inline constexpr std::string_view kind_chat = "chat";
inline constexpr std::string_view kind_roster = "roster";
inline constexpr std::string_view kind_machine = "machine";
inline constexpr std::string_view kind_credentials = "credentials";
inline constexpr std::string_view kind_file = "file";

using AccountKey = std::span<const std::uint8_t, keys::key_size>;

// One output allocation: nonce, then ciphertext and tag written in place.
Result<std::vector<std::uint8_t>> seal_envelope(AccountKey key, std::string_view kind,
                                                std::span<const std::uint8_t> plaintext);

// 24 bytes or fewer: "envelope too short"; any other failure (a short rest,
// another key or kind, a changed byte): "decryption failed".
Result<std::vector<std::uint8_t>> open_envelope(AccountKey key, std::string_view kind,
                                                std::span<const std::uint8_t> envelope);

}  // namespace zelto::sealing
