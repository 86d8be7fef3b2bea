// This machine's standing on the relay: the relay serves a machine only
// after the identity vouched for it, so the Device that holds the identity
// attests its own machine, and attests it once more when the relay says it
// no longer knows it. A re-attestation also puts back what the relay lost
// with it: the account key for restoring Devices, the roster, every chat,
// the machine and credentials blobs, and a full first sync.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view no_identity_key_text = "this Device is not registered and holds no identity key";
inline constexpr std::string_view no_machine_text = "no machine";
inline constexpr std::string_view sealing_account_key_text = "sealing the account key";
inline constexpr std::string_view attesting_again_text = "relay does not know this machine; attesting it again";
inline constexpr std::string_view attested_moments_ago_text =
    "relay does not know this machine; attested it a moment ago";
// A relay that keeps forgetting this machine gets one re-attestation (and
// its full re-upload) per this long at most.
inline constexpr std::chrono::seconds reattestation_interval{600};

// Posts the identity's attestation of this machine, then marks machine.json
// `registered`, clears the machine-blob hash and the credentials flag (and
// on a re-attestation resets the read sequence and queues the key blob,
// the roster and every chat again), saves the state and writes
// machine.json. Fails without a relay call on a Device without a usable
// identity or machine record; a refused attestation changes nothing; a
// failed machine.json write is the write's text without status, the flag
// staying set in memory.
Task<relay::RelayStatus> attest_this_machine(app::App& app, std::string relay);

// The relay client's token (cached, or a fresh sign-in). A sign-in answered
// 404 on a Device that holds identity.json attests the machine again and
// signs in once more, whose answer is final, unless the last such repair
// is less than reattestation_interval ago; every other failure comes back
// unchanged.
Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App& app, std::string relay, keys::MachineKeys keys);

}  // namespace zelto::sync
