// Restoring an identity from its backup phrase: a new machine of the
// identity is attested at the relay and opens the account key that
// creation left there, sealed to the identity.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity_restore {

inline constexpr std::string_view already_has_identity_text = "This Device already has an identity.";
inline constexpr std::string_view relay_url_needed_text =
    "Set a relay URL first. Restoring unwraps the account key from the relay.";
inline constexpr std::string_view no_account_key_text =
    "The relay has no account key for this identity. Create the identity on a Device that is online first.";
// The relay lists only keys anyone could have sealed to the identity: none
// is taken, since the relay itself could have put it there.
inline constexpr std::string_view no_signed_account_key_text =
    "The relay has no account key signed by this identity. Start a Device that holds this identity's backup phrase "
    "(the one that created it or restored it) with this version, let it sync, then restore again.";
inline constexpr std::string_view restore_log_target = "zelto::identity";
inline constexpr std::string_view unvouched_key_blobs_text = "refused key blobs the identity did not sign";

// Checks that change nothing come first (a machine record, the relay URL,
// the phrase); then, one after the other, the attestation of a new machine,
// its sign-in and the `key` blobs, each failure ending restore with its
// text. Only a key the identity signed is taken (the last such blob); the
// others are counted in one WARN. Only after the last wait: identity.json, machine.json (`registered`
// true, the relay URL), an empty roster and store with this Device, its
// machine blob, the sync woken (its wake count unchanged), identity.changed
// and a snapshot. Creates no lead bot and queues no key.
Task<Status> restore_identity(app::App& app, std::optional<std::string> device_name, std::string phrase);

}  // namespace zelto::identity_restore
