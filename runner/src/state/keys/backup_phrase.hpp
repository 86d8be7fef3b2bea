// The backup phrase: the master secret in RFC 4648 base32 (A–Z, 2–7, no
// padding), lower case, in 13 groups of 4 characters. Written out it is the
// identity: it restores it on another Device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::keys {

inline constexpr std::string_view not_a_backup_phrase_text = "That does not look like a Zelto backup phrase";
inline constexpr std::string_view wrong_phrase_length_text = "Backup phrase has the wrong length";

// Base32 with the standard alphabet, most significant bit first, unpadded.
std::string encode_base32(std::span<const std::uint8_t> bytes);
// Strict: only A–Z and 2–7, no padding, a symbol count whose remainder
// modulo 8 is 0, 2, 4, 5 or 7, and zero bits after the last data bit.
std::optional<std::vector<std::uint8_t>> decode_base32(std::string_view text);

// The 13 groups of the master secret's phrase, in order.
std::vector<std::string> format_backup_phrase(const SecretKey& master_secret);

// Keeps the ASCII letters and digits of what the user typed (any spacing,
// hyphens, line breaks or case), decodes them as base32 and wants exactly
// 32 bytes. Every copy of the phrase made here is wiped.
Result<SecretKey> parse_backup_phrase(std::string_view text);

}  // namespace zelto::keys
