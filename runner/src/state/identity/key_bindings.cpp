/*
 * Implements the key vault and the sealer on top of the key and sealing modules. Each vault call
 * derives the key pair it needs from the record passed in, so the vault holds no secret of its
 * own. The one thing kept between calls is the last Device id, guarded by a mutex because const
 * calls may come from several threads. The sealer only forwards its arguments, with texts viewed
 * as bytes.
 */
#include "runner/src/state/identity/key_bindings.hpp"

#include <sodium.h>

#include <array>
#include <mutex>
#include <optional>

#include "base/src/base/base64.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::identity {
namespace {

using SecretDigest = std::array<unsigned char, crypto_generichash_BYTES>;

// An unkeyed BLAKE2b hash of the secret's text, 32 bytes long. It serves only to recognise the
// same secret again, so equal texts give equal digests and no key is needed.
SecretDigest digest_of(std::string_view secret) {
  SecretDigest digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  return digest;
}

class MachineKeyVault final : public identity::KeyVault {
 public:
  // Every `hello` and every roster event asks for the id, and deriving the
  // signing pair costs a scalar multiplication each time: the id of the
  // last secret is kept, that secret known only by its digest, so another
  // secret (a new identity, a restore) derives its own.
  Result<std::string> device_id(const identity::MachineFile& machine) const override {
    const SecretDigest digest = digest_of(machine.machine_secret);
    {
      // Held just for the comparison and the copy of the id; the braces release it before the
      // derivation, so a slow derivation does not block other callers.
      const std::lock_guard held(last_id_lock_);
      if (last_id_ && last_id_->digest == digest) return last_id_->id;
    }
    // A secret that does not decode returns its error here, before the kept id is touched, so
    // failures are not remembered.
    const keys::SigningKeyPair key = ZELTO_TRY(keys::machine_signing_key_from_text(machine.machine_secret));
    std::string id = encode_base64url(key.public_key());
    // Two threads may both miss and derive. That is harmless: each returns the id of its own
    // secret, and the later one to get here decides which is kept.
    const std::lock_guard held(last_id_lock_);
    last_id_ = DerivedId{digest, id};
    return id;
  }

  Result<std::string> box_public_key(const identity::MachineFile& machine) const override {
    const keys::MachineKeys keys = ZELTO_TRY(keys::machine_keys_from_text(machine.machine_secret));
    return keys.box_public_key_text();
  }

  Result<std::vector<std::uint8_t>> sign(const identity::MachineFile& machine,
                                         std::string_view message) const override {
    const keys::SigningKeyPair key = ZELTO_TRY(keys::machine_signing_key_from_text(machine.machine_secret));
    const keys::Signature signature = key.sign(keys::text_bytes(message));
    return std::vector<std::uint8_t>(signature.begin(), signature.end());
  }

 private:
  // Digest and id are replaced together under the lock, so an id is never paired with another
  // secret's digest.
  struct DerivedId {
    SecretDigest digest;
    std::string id;
  };
  // Mutable because device_id is const yet updates the kept id.
  mutable std::mutex last_id_lock_;
  mutable std::optional<DerivedId> last_id_;
};

class LibsodiumSealer final : public identity::Sealer {
 public:
  Result<std::vector<std::uint8_t>> seal_envelope(const identity::AccountKey& key, std::string_view associated_data,
                                                  std::string_view plaintext) const override {
    return sealing::seal_envelope(key, associated_data, keys::text_bytes(plaintext));
  }

  Result<std::vector<std::uint8_t>> seal_box(std::string_view recipient_box_pubkey,
                                             std::string_view plaintext) const override {
    return sealing::seal_to_key(recipient_box_pubkey, keys::text_bytes(plaintext));
  }
};

}  // namespace

std::unique_ptr<identity::KeyVault> make_key_vault() { return std::make_unique<MachineKeyVault>(); }

std::unique_ptr<identity::Sealer> make_sealer() { return std::make_unique<LibsodiumSealer>(); }

}  // namespace zelto::identity
