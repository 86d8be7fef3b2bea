// How the identity methods reach the relay as this machine: the bearer
// token for a relay call, and the revocation of this machine when the
// Device leaves its identity.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay {

using sync::sync_log_target;
inline constexpr std::string_view revoking_text = "revoking this machine on the relay";
inline constexpr std::string_view revoking_timed_out_text = "revoking this machine on the relay timed out";
// The bound on a revocation: token, sign-in and deletion together.
inline constexpr std::chrono::seconds revocation_limit{5};

class RelayMachineAccess {
 public:
  virtual ~RelayMachineAccess() = default;

  // The bearer token for relay calls of this machine.
  virtual Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App& app, std::string relay,
                                                                      keys::MachineKeys keys) = 0;

  // Deletes this machine on the relay within the limit; never fails (a
  // failure or the limit passing is logged as a warning). Nothing without
  // a relay URL, a machine record or machine keys that derive.
  virtual Task<void> revoke_this_machine(app::App& app) = 0;
};

// This build's binding: the token is sync::relay_token_or_attest's (with
// its one repair of a machine the relay forgot); the revocation is the
// token and DELETE /v1/machines/{machine_pubkey}, both under `limit`.
std::shared_ptr<RelayMachineAccess> sign_in_relay_machine_access(Clock::Duration limit = revocation_limit);

}  // namespace zelto::relay
