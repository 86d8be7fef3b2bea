/*
 * Makes repeatable Ed25519 keys for tests and checks signatures with libsodium. A seed, given
 * whole or counted up from a salt, fixes the key pair, so the same seed gives the same keys and
 * signatures in every run. Keys and signatures cross the interface as base64url text and are
 * decoded again in verify_ed25519.
 */
#include "runner/tests/support/ed25519_signer.hpp"

#include <sodium.h>

#include <cstdlib>

#include "base/src/base/base64.hpp"

namespace zelto::testing {
namespace {

void init_sodium() {
  // sodium_init gives 1 when the library is already set up, so repeated calls pass and just a
  // negative result aborts.
  if (sodium_init() < 0) std::abort();
}

std::array<std::uint8_t, 32> counting_seed(std::uint8_t salt) {
  std::array<std::uint8_t, 32> seed{};
  // The cast wraps past 255: salt 3 gives 3 to 34, salt 250 gives 250 to 255 and then 0 to 25.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + salt);
  return seed;
}

}  // namespace

Ed25519Signer::Ed25519Signer(const std::array<std::uint8_t, 32>& seed) {
  init_sodium();
  crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

Ed25519Signer::Ed25519Signer(std::uint8_t salt) : Ed25519Signer(counting_seed(salt)) {}

std::string Ed25519Signer::public_key_text() const { return encode_base64url(public_key_); }

std::string Ed25519Signer::sign(std::string_view bytes) const {
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), secret_key_.data());
  return encode_base64url(signature);
}

bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view bytes) {
  init_sodium();
  const auto key = decode_base64url(public_key);
  const auto sig = decode_base64url(signature);
  // libsodium takes no lengths for the key and signature, so wrong sizes must be refused before it
  // reads them.
  if (!key.ok() || !sig.ok() || key.bytes.size() != crypto_sign_PUBLICKEYBYTES ||
      sig.bytes.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(sig.bytes.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), key.bytes.data()) == 0;
}

}  // namespace zelto::testing
