// What the relay says about the identity's machines besides their blobs:
// who is online while a sync connection lasts, which machines registered
// long ago without ever publishing a Device record (shown to local clients
// as unknown machines), and this machine's own public key for the tasks
// that wait for it.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/roster/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// A machine without a Device record this long after it registered is
// overdue: its record would have arrived by now.
inline constexpr std::int64_t overdue_after_secs = 600;

// A sync connection ended: clears relay_connected (announcing relay.status
// when it was set) and the online set (announcing roster.changed when it
// held anyone). Gives whether relay_connected was set. turn_machines stays,
// so other Devices' turns stay shown until the next list.
bool reset_sync_session(app::App& app);

// Whether the relay's latest list reported the Device online.
bool is_device_online(const roster::RosterState& state, std::string_view device_id);

// Recomputes overdue_machines from machine_registered_at: machines other
// than this Device that have no Device record and registered at least 600
// seconds ago. Nothing before the first catch-up. A machine that is not
// overdue yet gets it re-checked when it will be (one pending re-check for
// all, re-armed to the earliest due time). Gives whether the set changed;
// the caller then announces roster.changed.
Task<bool> update_overdue_machines(std::shared_ptr<app::App> app);

// Sleeps on the App's clock until `deadline` (unless `stop` fires first),
// runs update_overdue_machines and announces roster.changed when it
// changed the set.
Task<void> recheck_overdue_machines(std::shared_ptr<app::App> app, Clock::TimePoint deadline, CancellationToken stop);

// Publishes this machine's signing public key, derived from the machine
// secret's text, on sync_machine_id; watchers are woken only when it
// changes. A secret that does not decode leaves the value as it was.
void publish_machine_pubkey(app::App& app, std::string_view machine_secret);

}  // namespace zelto::sync
