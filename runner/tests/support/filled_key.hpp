// A 32-byte secret of one repeated byte: an account key whose value the
// test chooses, so two keys differ by their byte.
#pragma once

#include <array>
#include <cstdint>

#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::testing {

inline keys::SecretKey filled_key(std::uint8_t fill) {
  std::array<std::uint8_t, keys::key_size> bytes;
  bytes.fill(fill);
  return keys::SecretKey(bytes);
}

}  // namespace zelto::testing
