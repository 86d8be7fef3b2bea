/*
 * Makes the random values of a sign-in attempt and the challenge derived from them.
 */
#include "agent/src/providers/signin/pkce.hpp"

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "base/src/base/sha256.hpp"

namespace zelto::agent {

Pkce new_pkce() {
  Pkce pkce;
  pkce.verifier = encode_base64url(random_array<64>());
  // Hashes the verifier's base64url text, not its 64 raw bytes, because the server hashes that
  // text to compare.
  pkce.challenge = pkce_challenge(pkce.verifier);
  pkce.state = encode_base64url(random_array<32>());
  return pkce;
}

std::string pkce_challenge(std::string_view verifier) { return encode_base64url(sha256(verifier)); }

}  // namespace zelto::agent
