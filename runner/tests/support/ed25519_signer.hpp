// An Ed25519 machine key for tests that sign records the way a Device does:
// libsodium's keys from a fixed seed, keys and signatures as URL-safe base64
// without padding.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::testing {

class Ed25519Signer {
 public:
  // The key pair of a 32-byte seed.
  explicit Ed25519Signer(const std::array<std::uint8_t, 32>& seed);
  // The seed 0, 1, …, 31 plus `salt` in every byte.
  explicit Ed25519Signer(std::uint8_t salt = 0);

  // The public key's text: a Device id, 43 characters.
  std::string public_key_text() const;
  // The detached signature of `bytes`, 86 characters.
  std::string sign(std::string_view bytes) const;

 private:
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Whether `signature` (base64url, trailing "=" allowed) is a signature of
// `bytes` by the key `public_key` (base64url).
bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view bytes);

}  // namespace zelto::testing
