// The task that keeps this Runner connected to the relay for the life of
// the process: it runs sync sessions one after another and, from the way
// each one ended, starts the next at once, signs in afresh, stops on a
// relay that refuses this Device, flags a required update, or backs off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// The relay cannot prove a Device was removed, so its refusal stops the
// sync and keeps every file; only a Device of the identity decides more.
inline constexpr std::string_view refused_device_text = "the relay refuses this Device; sync stopped, nothing deleted";
inline constexpr std::string_view signing_in_again_text = "relay; signing in again";
inline constexpr std::string_view connecting_after_wake_text = "relay; connecting again after a wake";
inline constexpr std::string_view relay_retry_text = "relay";

// Backing off never waits longer than this between sessions, except for a
// relay that needs a newer program.
inline constexpr std::uint32_t max_retry_exponent = 5;
inline constexpr std::uint32_t update_required_delay_secs = 900;
inline constexpr std::uint32_t max_jitter_millis = 999;

// One sync session: a clean end, or the error that ended it. The session
// sets `attempts` to 0 whenever it completes a work pass.
using SyncSocketRun = std::function<Task<relay::RelayStatus>(std::shared_ptr<app::App> app, std::uint32_t& attempts)>;

// Whether the relay confirms that this Device was removed from the
// identity: given after a 410, which a proxy could also send.
using UnpairedCheck = std::function<Task<bool>(std::shared_ptr<app::App> app)>;

struct SyncSupervisorParts {
  SyncSocketRun run_session;
  UnpairedCheck confirm_unpaired;
  // Spreads the reconnects of many Runners after a relay outage.
  std::mt19937_64 jitter;
};

// The whole seconds to wait before the next session after `attempts`
// failures in a row (at least 1): 2, 4, 8, 16, then 32; 900 for a 426.
std::uint32_t sync_retry_delay_secs(std::uint32_t attempts, std::optional<std::uint16_t> status);

// Forgets the cached token and signs in afresh (challenge and verify,
// never attesting again):
// true only when the relay refuses that sign-in with 404 or 410. No relay
// URL, no usable machine record, a network failure or any other answer is
// no confirmation.
Task<bool> relay_refuses_sign_in(app::App& app);
Task<bool> relay_confirms_unpaired(std::shared_ptr<app::App> app);

// Endless: returns only when the task is dropped. Every wait is on the
// App's clock. A 410 that a fresh sign-in confirms records
// refused_device_text as the relay status (unknown_machine set), logs it
// and syncs no more until something clears that status (setting the relay,
// a new or forgotten identity); no file is touched.
Task<void> run_sync_supervisor(std::shared_ptr<app::App> app, SyncSupervisorParts parts);

}  // namespace zelto::sync
