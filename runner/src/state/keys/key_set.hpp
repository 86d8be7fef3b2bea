// The two key sets of the system. From a 32-byte secret one derivation
// gives an Ed25519 signing key pair and an X25519 box key pair: those of an
// identity's master secret form `IdentityKeys`, those of a machine secret
// `MachineKeys`. Sets are immutable values built whole; they hold their
// secrets and wipe them when they go away. Nothing stores a set: callers
// derive it from the secret's text when they need keys.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/keys/secret_key.hpp"

namespace zelto::keys {

inline constexpr std::size_t signature_size = 64;
using Signature = std::array<std::uint8_t, signature_size>;

// An Ed25519 key pair from its 32-byte RFC 8032 seed.
class SigningKeyPair {
 public:
  explicit SigningKeyPair(const SecretKey& seed);
  SigningKeyPair(const SigningKeyPair& other) = default;
  SigningKeyPair& operator=(const SigningKeyPair& other) = default;
  ~SigningKeyPair();

  const PublicKey& public_key() const { return public_; }
  // Pure Ed25519, deterministic.
  Signature sign(std::span<const std::uint8_t> bytes) const;

 private:
  // libsodium's signing key: the seed followed by the public key.
  std::array<std::uint8_t, 64> secret_;
  PublicKey public_;
};

// The X25519 public key of a private key, clamped inside as RFC 7748 asks
// (the given bytes are not changed).
PublicKey x25519_public_key(const SecretKey& private_key);

class KeySet {
 public:
  // The secret the set was derived from: `master_secret` of identity.json,
  // `machine_secret` of machine.json, in base64url.
  const SecretKey& secret() const { return secret_; }
  std::string secret_text() const;

  // The X25519 private key exactly as derived: clamping happens inside every
  // use, so the stored bytes never change.
  const SecretKey& box_secret() const { return box_secret_; }
  const PublicKey& derive_box_public_key() const { return box_public_; }
  // `content_pubkey` of an identity, `box_pubkey` of a machine.
  std::string box_public_key_text() const;

  const PublicKey& signing_public_key() const { return signing_.public_key(); }
  // `identity_pubkey` of an identity, `machine_pubkey` of a machine.
  std::string signing_public_key_text() const;

  // The 64-byte Ed25519 signature (RFC 8032, pure) of `bytes`.
  Signature sign(std::span<const std::uint8_t> bytes) const { return signing_.sign(bytes); }
  // Its base64url text, 86 characters.
  std::string sign_to_base64url(std::span<const std::uint8_t> bytes) const;
  std::string sign_to_base64url(std::string_view bytes) const { return sign_to_base64url(text_bytes(bytes)); }

 protected:
  KeySet(const SecretKey& secret, std::string_view sign_label, std::string_view box_label);

 private:
  SecretKey secret_;
  SigningKeyPair signing_;
  SecretKey box_secret_;
  PublicKey box_public_;
};

class IdentityKeys : public KeySet {
 public:
  // The master secret with "identity/sign" and "identity/content-box".
  explicit IdentityKeys(const SecretKey& master_secret);
};

class MachineKeys : public KeySet {
 public:
  // The machine secret with "machine/sign" and "machine/box".
  explicit MachineKeys(const SecretKey& machine_secret);
};

inline IdentityKeys derive_identity_keys(const SecretKey& master_secret) { return IdentityKeys(master_secret); }
inline MachineKeys derive_machine_keys(const SecretKey& machine_secret) { return MachineKeys(machine_secret); }
IdentityKeys generate_identity_keys();
MachineKeys generate_machine_keys();

// From the secret's text; the errors of decode_key32, unchanged.
Result<IdentityKeys> identity_keys_from_text(std::string_view master_secret);
Result<MachineKeys> machine_keys_from_text(std::string_view machine_secret);
// Only the signing pair of a machine's set (its device id and signatures),
// without the box key's scalar multiplication; the same errors.
SigningKeyPair derive_machine_signing_key(const SecretKey& machine_secret);
Result<SigningKeyPair> machine_signing_key_from_text(std::string_view machine_secret);

// The push notices' key: the account key with the label "push".
SecretKey derive_push_key(std::span<const std::uint8_t, key_size> account_key);

}  // namespace zelto::keys
