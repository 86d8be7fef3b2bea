/*
 * Copies, compares, fills and wipes 32-byte secrets; the destructor reaches sodium_memzero through
 * wipe, so temporaries and copies are cleared too.
 */
#include "runner/src/state/keys/secret_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "base/src/base/random.hpp"

namespace zelto::keys {

SecretKey::SecretKey(std::span<const std::uint8_t, key_size> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SecretKey& SecretKey::operator=(const SecretKey& other) {
  // std::copy must not be given a destination that starts inside its source range, as
  // self-assignment would do.
  if (this != &other) std::copy(other.bytes_.begin(), other.bytes_.end(), bytes_.begin());
  return *this;
}

bool operator==(const SecretKey& a, const SecretKey& b) {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), key_size) == 0;
}

void SecretKey::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

SecretKey random_secret() {
  SecretKey key;
  fill_random(key.writable());
  return key;
}

void wipe_bytes(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

// The text keeps its length and becomes NUL characters.
void wipe_bytes(std::string& text) { sodium_memzero(text.data(), text.size()); }

}  // namespace zelto::keys
