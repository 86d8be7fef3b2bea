/*
 * Condenses a text to 64 digest bits for display, so distinct texts can collide.
 */
#include "runner/src/state/identity/short_fingerprint.hpp"

#include "base/src/base/sha256.hpp"

namespace zelto::identity {

std::string short_fingerprint(std::string_view text) {
  const auto digest = sha256(text);
  return hex_lower(digest.data(), 8);
}

}  // namespace zelto::identity
