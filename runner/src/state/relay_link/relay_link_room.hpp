// The relay link's share of the App: this Device's relay client and what
// the sync socket last learnt of the relay. The errors, the pending
// re-check and the re-attestation time each have a lock of their own,
// taken alone; the flags are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/watch.hpp"
#include "base/src/base/coalesced_run.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/store/outbox.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {

class RelayClient;

// The blobs refused for what they are, by the text of their refusal: how
// many of each were logged and how many held back since the last summary.
struct BadBlobTally {
  std::map<std::string, std::uint64_t, std::less<>> shown;
  std::map<std::string, std::uint64_t, std::less<>> held_back;
  // Every refusal counted since the process began.
  std::uint64_t total = 0;
  // When the lines were last summarised (steady time; none yet).
  std::optional<Clock::TimePoint> summarised_at;
};

// Sealed blobs for one other machine that matter only while this process
// runs (a tunnel's chunks and its end): they wait here, oldest first, and
// go out beside the store's outbox instead of through it, since a process
// that ends has lost the tunnel they belong to and must not send them
// after a restart, and megabytes of them would otherwise be written to
// the database, its log and its page cache only to be read back once.
struct PassingBlobs {
  std::deque<store::OutboxEntry> entries;
  std::size_t bytes = 0;
};

struct RelayLinkRoom {
  explicit RelayLinkRoom(std::unique_ptr<RelayClient> client);
  ~RelayLinkRoom();

  const std::unique_ptr<RelayClient> client;
  Guarded<std::optional<roster::RelayError>> error;
  // Why what the other Devices sent cannot be stored here, while it
  // cannot: clients read it as the relay's error when there is no other.
  Guarded<std::optional<std::string>> incoming_store_error;
  std::atomic<bool> connected{false};
  std::atomic<bool> update_required{false};
  // A synced machine blob brought a Device the roster did not know.
  std::atomic<bool> machines_changed{false};
  // Set once this process has seen the relay hold a `key` blob the
  // identity signed, or queued one (only a Device holding identity.json
  // can sign it).
  std::atomic<bool> account_key_vouched{false};
  Guarded<BadBlobTally> bad_blobs;
  // The unpaired Devices whose machine blob was refused and logged once.
  Guarded<std::set<std::string>> refused_unpaired;
  // Set and cleared only by the sync socket while it applies a large batch.
  std::atomic<bool> muted{false};
  // The machine blob's publications: while one seals and queues the blob,
  // the changes made meanwhile wait for its next one, so that a burst of
  // turn changes does not seal and queue the whole list of turns once each.
  CoalescedRun machine_blob_publications;
  // This machine's id once the sync socket has published it.
  WatchSender<std::optional<std::string>> sync_machine_id{std::nullopt};
  // The one pending re-check of overdue machines: when it is due (steady
  // time) and the handle that stops it when an earlier one replaces it.
  Guarded<std::optional<std::pair<Clock::TimePoint, CancellationToken>>> overdue_recheck;
  // When a relay that had forgotten this machine last had it attested again
  // (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_reattestation;
  // Taken alone, never while another lock of the App is held.
  Guarded<PassingBlobs> passing;
  // Woken (generation raised) whenever a blob is put into `passing`: the
  // session's uploader of those blobs waits on it.
  Notify passing_queued;
};

// The App's relay link room, for a file that touches it and little else of the
// App: it need not include app.hpp.
RelayLinkRoom& room(app::App& app);
const RelayLinkRoom& room(const app::App& app);

}  // namespace zelto::relay_link
