// Keys, signatures and sealed bytes as text: base64url without padding
// (RFC 4648 section 5). Readers drop every trailing "=" and decode strictly
// through the one base64url decoder; a key is exactly 32 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::keys {

inline constexpr std::string_view expected_32_bytes_text = "expected 32 bytes";
inline constexpr std::string_view not_an_edwards_point_text = "Cannot decompress Edwards point";

using PublicKey = std::array<std::uint8_t, key_size>;

// The decoder's refusal as an error: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}" or "Invalid last symbol {byte}, offset {i}.".
Result<std::vector<std::uint8_t>> decode_base64url_bytes(std::string_view text);

// Exactly 32 bytes, else the decoder's message or "expected 32 bytes".
Result<PublicKey> decode_key32(std::string_view text);
// The same for a secret's text; the bytes never reach an error text.
Result<SecretKey> decode_secret32(std::string_view text);

// Whether 32 bytes are the compressed encoding of a point of edwards25519:
// with y the low 255 bits, (y² − 1) / (d·y² + 1) is a square or zero modulo
// 2^255 − 19 (the sign bit and a y of p or more are accepted, as a lenient
// decoder reads them). Small-order points are points: refusing them is the
// signature check's business.
bool is_edwards_point(std::span<const std::uint8_t, key_size> bytes);

// An Ed25519 public key that reads as a curve point, ready to check
// signatures.
struct VerifyingKey {
  PublicKey bytes;
  // Strict RFC 8032 verification (libsodium's): canonical s, R on the
  // curve, neither R nor the key of small order.
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;
};

// decode_key32, then the point check: its errors, or
// "Cannot decompress Edwards point".
Result<VerifyingKey> verifying_key_from_text(std::string_view text);

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view bytes_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zelto::keys
