/*
 * Hashes a text with libsodium's one-shot SHA-256 and spells bytes as hex; sha256_hex chains the
 * two.
 */
#include "base/src/base/sha256.hpp"

#include <sodium.h>

namespace zelto {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string hex_lower(const std::uint8_t* bytes, std::size_t size) {
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first, so 0xa7 gives "a7": 0xa7 >> 4 is 10, digit 'a', and 0xa7 &
    // 0x0f is 7.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  const auto digest = sha256(bytes);
  return hex_lower(digest.data(), digest.size());
}

}  // namespace zelto
