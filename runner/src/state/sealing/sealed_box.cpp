/*
 * Seals bytes to a recipient's public key and opens them with the matching secret, through
 * libsodium's sealed box calls. Both public ways of opening end in one helper and differ in where
 * the recipient's public key comes from: worked out from the secret, or taken from the key set.
 */
#include "runner/src/state/sealing/sealed_box.hpp"

#include <sodium.h>

#include "base/src/base/random.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"

namespace zelto::sealing {

static_assert(crypto_box_SEALBYTES == sealed_box_overhead);

Result<std::vector<std::uint8_t>> seal_to_key(std::string_view recipient, std::span<const std::uint8_t> plaintext) {
  // A key text that does not decode returns here, before anything is allocated or sealed.
  const keys::PublicKey key = ZELTO_TRY(keys::decode_key32(recipient));
  ensure_sodium();
  std::vector<std::uint8_t> sealed(plaintext.size() + sealed_box_overhead);
  if (crypto_box_seal(sealed.data(), plaintext.data(), plaintext.size(), key.data()) != 0) {
    return fail(std::string(seal_failed_text));
  }
  return sealed;
}

namespace {

// `own` must be the public half of `box_secret`: it goes into the nonce, so another key fails even
// with the right secret.
Result<std::vector<std::uint8_t>> unseal_with_pair(const keys::SecretKey& box_secret, const keys::PublicKey& own,
                                                   std::span<const std::uint8_t> sealed) {
  // Keeps the size below from wrapping around; exactly 48 bytes open to an empty text.
  if (sealed.size() < sealed_box_overhead) return fail(std::string(unseal_failed_text));
  std::vector<std::uint8_t> plaintext(sealed.size() - sealed_box_overhead);
  if (crypto_box_seal_open(plaintext.data(), sealed.data(), sealed.size(), own.data(), box_secret.data()) != 0) {
    return fail(std::string(unseal_failed_text));
  }
  return plaintext;
}

}  // namespace

Result<std::vector<std::uint8_t>> unseal_with_key(const keys::SecretKey& box_secret,
                                                  std::span<const std::uint8_t> sealed) {
  // Checked here as well, so that a short input does not cost the scalar multiplication.
  if (sealed.size() < sealed_box_overhead) return fail(std::string(unseal_failed_text));
  return unseal_with_pair(box_secret, keys::x25519_public_key(box_secret), sealed);
}

Result<std::vector<std::uint8_t>> unseal_with_key(const keys::KeySet& keys, std::span<const std::uint8_t> sealed) {
  return unseal_with_pair(keys.box_secret(), keys.derive_box_public_key(), sealed);
}

}  // namespace zelto::sealing
