// The identity and machine records that creating, restoring and joining an
// identity make.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/src/base/async/clock.hpp"
#include "runner/src/state/identity/identity_file.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::identity {

// The master secret as base64url; created now, in whole seconds.
IdentityFile new_identity_file(const keys::IdentityKeys& identity, const Clock& clock);

// The machine's secret and the account key as base64url, the identity's
// public key texts as given, this computer's description, and the Device
// name when it holds a character that is not white space (kept exactly as
// given), else the computer's name; created now, in whole seconds.
MachineFile new_machine_file(std::string identity_pubkey, std::string content_pubkey, const keys::MachineKeys& machine,
                             std::span<const std::uint8_t, keys::key_size> account_key, bool registered,
                             std::optional<std::string> relay_url, std::optional<std::string> device_name,
                             const Clock& clock);

}  // namespace zelto::identity
