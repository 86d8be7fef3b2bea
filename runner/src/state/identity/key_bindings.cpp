#include "runner/src/state/identity/key_bindings.hpp"

#include "base/src/base/base64.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::identity {
namespace {

class MachineKeyVault final : public app::KeyVault {
 public:
  Result<std::string> device_id(const identity::MachineFile& machine) const override {
    const keys::SigningKeyPair key = ZELTO_TRY(keys::machine_signing_key_from_text(machine.machine_secret));
    return encode_base64url(key.public_key());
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
};

class LibsodiumSealer final : public app::Sealer {
 public:
  Result<std::vector<std::uint8_t>> seal_envelope(const app::AccountKey& key, std::string_view associated_data,
                                                  std::string_view plaintext) const override {
    return sealing::seal_envelope(key, associated_data, keys::text_bytes(plaintext));
  }

  Result<std::vector<std::uint8_t>> seal_box(std::string_view recipient_box_pubkey,
                                             std::string_view plaintext) const override {
    return sealing::seal_to_key(recipient_box_pubkey, keys::text_bytes(plaintext));
  }
};

}  // namespace

std::unique_ptr<app::KeyVault> make_key_vault() { return std::make_unique<MachineKeyVault>(); }

std::unique_ptr<app::Sealer> make_sealer() { return std::make_unique<LibsodiumSealer>(); }

}  // namespace zelto::identity
