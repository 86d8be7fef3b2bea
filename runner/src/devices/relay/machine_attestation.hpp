// The identity-signed attestation that registers a machine under its
// identity: the compact text of `MachineAttestation` (members in byte
// order), signed by the identity's signing key, posted as base64url of
// exactly the signed bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::relay {

// {"content_pubkey":…,"identity_pubkey":…,"machine":{"box_pubkey":…,
// "machine_pubkey":…},"ts":N}
std::string machine_attestation_text(const keys::IdentityKeys& identity, std::string_view machine_pubkey,
                                     std::string_view box_pubkey, std::int64_t ts);

// POST /v1/identities without authorization; the reply's value is dropped.
Task<RelayStatus> post_machine_attestation(const RelayClientState& state, std::string relay,
                                           keys::IdentityKeys identity, std::string machine_pubkey,
                                           std::string box_pubkey);

}  // namespace zelto::relay
