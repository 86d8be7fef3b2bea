// One sync session: sign in, open the WebSocket to the relay's /v1/sync,
// then alternate work passes (upload what is queued here, refresh the
// machine list, fetch and apply what other Devices left) with waits for
// the relay's notices and this Runner's own notifications. Beside them,
// for as long as the connection is open, the blobs waiting in memory (a
// tunnel's) go up (passing_upload.hpp). The session
// never retries: it returns when it is over, normally or with the error
// the supervisor repairs by.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/sync/incoming_requests.hpp"
#include "runner/src/devices/sync/sync_supervisor.hpp"
#include "runner/src/devices/sync/tls_client_config.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// Without a machine record, or a relay URL, the session waits this long
// (or for a notification) and ends normally.
inline constexpr std::chrono::seconds no_machine_wait{2};
inline constexpr std::chrono::seconds no_relay_wait{5};
// TCP, TLS and the upgrade together.
inline constexpr std::chrono::seconds connect_limit{20};
// The relay's pings and notices keep a live link within this.
inline constexpr std::chrono::seconds silence_limit{70};
// After a wake, a link that answers no ping within this is dead.
inline constexpr std::chrono::seconds wake_probe_limit{10};
// An open link fetches what the relay holds at least this long after its
// last pass, notice or not: a notice lost on the way delays a record by
// this much at most. An idle Device pays one small listing for it.
inline constexpr std::chrono::seconds catch_up_interval{120};

// What every session of a process shares.
struct SyncSocketParts {
  // Null: shared_tls_config().
  std::shared_ptr<TlsClientConfig> tls;
  // Where opened requests and responses go. Null: UnansweredRequests.
  std::shared_ptr<IncomingRequests> requests;
  // The first fetch catches up from the start of the relay's listing when
  // the data folder still owes it that (catch_up_mark.hpp): serve's sync,
  // not a one-shot command's.
  bool catch_up_from_start = false;
  // A one-shot command's sync: a session with nothing to connect with
  // ends at once, and one that completed a work pass ends after it; either
  // wakes `brief_done`.
  bool brief = false;
  Notify brief_done;
};

// Sets `attempts` to 0 after every completed work pass.
Task<relay::RelayStatus> run_sync_socket(std::shared_ptr<app::App> app, std::uint32_t& attempts,
                                         std::shared_ptr<SyncSocketParts> parts);

// The supervisor's parts for this process: run_sync_socket over `parts`,
// relay_confirms_unpaired, jitter seeded from the random source.
SyncSupervisorParts sync_supervisor_parts(std::shared_ptr<SyncSocketParts> parts = std::make_shared<SyncSocketParts>());

// The supervisor over brief parts, until their first session that had
// nothing to do or completed a work pass; the caller bounds it in time.
Task<void> run_brief_sync_supervisor(std::shared_ptr<app::App> app);

}  // namespace zelto::sync
