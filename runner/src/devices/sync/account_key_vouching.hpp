// A Device that holds the identity's master secret makes sure the relay
// holds the account key as the identity signed it, so that a restore from
// the backup phrase can tell it from a key the relay sealed itself: an
// identity made before keys were signed gets its signed key blob the first
// time such a Device syncs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/state/identity/machine_file.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view queued_signed_key_text = "queued the account key signed by the identity";

// Once per process: lists the `key` blobs and queues the signed account key
// when none of them is it. A Device without identity.json does nothing.
Task<relay::RelayStatus> vouch_for_account_key(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                               const identity::MachineFile& machine);

}  // namespace zelto::sync
