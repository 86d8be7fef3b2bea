// The text form of a value protected at rest: "dp1:" followed by the
// unpadded base64url text of a 24-byte random nonce and the value's
// XChaCha20-Poly1305 ciphertext with its tag, sealed with the context as
// associated data, so a token moved to another file or key does not open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::secrets {

inline constexpr std::string_view token_prefix = "dp1:";
inline constexpr std::string_view does_not_open_text = "protected value does not open";
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 24;
inline constexpr std::size_t tag_size = 16;

using Nonce = std::array<std::uint8_t, nonce_size>;

// 32 secret bytes, wiped when they go.
class ProtectionKey {
 public:
  ProtectionKey() = default;
  explicit ProtectionKey(std::span<const std::uint8_t, key_size> bytes);
  ProtectionKey(const ProtectionKey& other) : ProtectionKey(std::span<const std::uint8_t, key_size>(other.bytes_)) {}
  ProtectionKey& operator=(const ProtectionKey& other);
  ~ProtectionKey();

  std::span<const std::uint8_t, key_size> bytes() const { return bytes_; }
  std::span<std::uint8_t, key_size> bytes() { return bytes_; }

 private:
  std::array<std::uint8_t, key_size> bytes_{};
};

// Whether a stored text is a token (has the prefix); plain values from
// before protection are not.
inline bool is_sealed_token(std::string_view text) { return text.starts_with(token_prefix); }

// Seals with the given nonce; protect() draws a random one for each value.
std::string seal_token(std::span<const std::uint8_t> plain, std::string_view context, const ProtectionKey& key,
                       const Nonce& nonce);

// The plain bytes, or does_not_open_text for anything that is not a token
// sealed under this key and context; the text never appears in the error.
Result<std::vector<std::uint8_t>> open_token(std::string_view token, std::string_view context,
                                             const ProtectionKey& key);

}  // namespace zelto::secrets
