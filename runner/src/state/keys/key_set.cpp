/*
 * Builds signing and key-agreement pairs from a single 32-byte secret, which is either freshly
 * random or decoded from text. KeySet derives one seed per purpose with its own label, and
 * IdentityKeys and MachineKeys differ only in the labels they pass. Since the derivation is
 * deterministic, keeping the root secret is enough to get every pair back.
 */
#include "runner/src/state/keys/key_set.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "runner/src/state/keys/hkdf.hpp"

namespace zelto::keys {

// The libsodium calls below take bare pointers without lengths, so a buffer of another size would
// be read or written past its end. These checks stop the build instead.
static_assert(crypto_sign_SEEDBYTES == key_size && crypto_sign_PUBLICKEYBYTES == key_size);
static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == signature_size);
static_assert(crypto_scalarmult_BYTES == key_size && crypto_scalarmult_SCALARBYTES == key_size);

SigningKeyPair::SigningKeyPair(const SecretKey& seed) {
  // libsodium must be initialised before its first use, and a key pair may be the first thing a
  // process makes.
  ensure_sodium();
  if (crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data()) != 0) std::abort();
}

SigningKeyPair::~SigningKeyPair() { wipe_bytes(secret_); }

Signature SigningKeyPair::sign(std::span<const std::uint8_t> bytes) const {
  Signature signature;
  // The length output is null because an Ed25519 signature has a fixed size, the one checked
  // above.
  crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_.data());
  return signature;
}

PublicKey x25519_public_key(const SecretKey& private_key) {
  ensure_sodium();
  PublicKey out;
  // crypto_scalarmult_base clamps a copy of the scalar.
  if (crypto_scalarmult_base(out.data(), private_key.data()) != 0) std::abort();
  return out;
}

// Members are initialised in the order the class declares them, whatever the order here, so
// box_secret_ must be declared before box_public_, which is computed from it.
KeySet::KeySet(const SecretKey& secret, std::string_view sign_label, std::string_view box_label)
    : secret_(secret),
      signing_(derive_key_hkdf(secret.bytes(), sign_label)),
      box_secret_(derive_key_hkdf(secret.bytes(), box_label)),
      box_public_(x25519_public_key(box_secret_)) {}

// This is the root secret itself, not a derived key: whoever has the text can derive both pairs,
// so it needs the same care.
std::string KeySet::secret_text() const { return encode_base64url(secret_.bytes()); }

std::string KeySet::box_public_key_text() const { return encode_base64url(box_public_); }

std::string KeySet::signing_public_key_text() const { return encode_base64url(signing_.public_key()); }

std::string KeySet::sign_to_base64url(std::span<const std::uint8_t> bytes) const {
  return encode_base64url(sign(bytes));
}

IdentityKeys::IdentityKeys(const SecretKey& master_secret)
    : KeySet(master_secret, label_identity_sign, label_identity_content_box) {}

MachineKeys::MachineKeys(const SecretKey& machine_secret)
    : KeySet(machine_secret, label_machine_sign, label_machine_box) {}

// Uses the same label as MachineKeys, so it gives the same signing key, but skips deriving the box
// pair for callers that only sign.
SigningKeyPair derive_machine_signing_key(const SecretKey& machine_secret) {
  return SigningKeyPair(derive_key_hkdf(machine_secret.bytes(), label_machine_sign));
}

IdentityKeys generate_identity_keys() { return IdentityKeys(random_secret()); }

MachineKeys generate_machine_keys() { return MachineKeys(random_secret()); }

Result<IdentityKeys> identity_keys_from_text(std::string_view master_secret) {
  // Text that does not decode returns its error here, before any key is derived.
  const SecretKey secret = ZELTO_TRY(decode_secret32(master_secret));
  return IdentityKeys(secret);
}

Result<MachineKeys> machine_keys_from_text(std::string_view machine_secret) {
  const SecretKey secret = ZELTO_TRY(decode_secret32(machine_secret));
  return MachineKeys(secret);
}

Result<SigningKeyPair> machine_signing_key_from_text(std::string_view machine_secret) {
  const SecretKey secret = ZELTO_TRY(decode_secret32(machine_secret));
  return derive_machine_signing_key(secret);
}

// Everyone who holds the same account key derives the same push key, with no exchange needed.
// Changing the label would break that agreement.
SecretKey derive_push_key(std::span<const std::uint8_t, key_size> account_key) {
  return derive_key_hkdf(account_key, label_push);
}

}  // namespace zelto::keys
