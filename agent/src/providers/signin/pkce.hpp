// The per-attempt secrets of a browser sign-in (RFC 7636, method S256):
// made fresh for each attempt, never stored, logged or shown.
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

struct Pkce {
  std::string verifier;   // 86 base64url characters from 64 random bytes
  std::string challenge;  // base64url(SHA-256(verifier)), 43 characters
  std::string state;      // 43 base64url characters from 32 random bytes
};

Pkce new_pkce();

// base64url without padding of the SHA-256 of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);

}  // namespace zelto::agent
