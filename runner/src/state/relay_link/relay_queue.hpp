// Queueing sealed blobs for the relay: each entry is written to the store's
// outbox with the state it belongs to, its id remembered as applied, and
// the sync task woken to upload it. A queueing failure is logged at error
// level under zelto::app; the memory keeps the change, so the next change
// queues anew.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/store/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {

inline constexpr std::string_view queueing_relay_blob_text = "queueing relay blob";

// Remembers the entry's id as applied, writes the entry with the state to
// the store's outbox and wakes the sync task. On failure the id is
// forgotten again, "queueing relay blob" is logged with the kind, and the
// failure returned (most callers drop it: the next change queues anew).
Status enqueue_outbox_entry(app::App& app, const store::OutboxEntry& entry);

// Moves or adds `id` to the newest end of the applied ids, keeping the
// newest 2000.
void remember_applied_blob(store::RosterState& state, std::string_view id);

// The same for several ids at once, in one pass over the held ids: a page
// of hundreds of blobs would otherwise scan them once for each.
void remember_applied_blobs(store::RosterState& state, std::span<const std::string_view> ids);

// An entry of the identity's blobs (no recipient) with a fresh id.
void queue_identity_blob(app::App& app, std::string kind, std::optional<std::string> slot, std::optional<std::string> group,
                         std::vector<std::uint8_t> ciphertext);
// An envelope for one recipient (or none) with a fresh id: the id, or the
// store's failure (logged "queueing relay blob" all the same).
Result<std::string> queue_envelope(app::App& app, std::string kind, std::optional<std::string> recipient,
                                   std::vector<std::uint8_t> ciphertext);

// What the blobs waiting in memory may hold together; past it an envelope
// goes through the store's outbox as any other would.
inline constexpr std::size_t passing_blobs_bytes_limit = 64 * 1024 * 1024;

// An envelope for one recipient that matters only while this process runs
// (RelayLinkRoom::passing): the same as queue_envelope, but kept in memory,
// unless that already holds passing_blobs_bytes_limit.
Result<std::string> queue_passing_envelope(app::App& app, std::string kind, std::string recipient,
                                           std::vector<std::uint8_t> ciphertext);
// The oldest blob waiting in memory, taken out of the queue; none when it
// is empty or its ciphertext is longer than `at_most` bytes.
std::optional<store::OutboxEntry> take_passing_blob(app::App& app,
                                                    std::size_t at_most = std::numeric_limits<std::size_t>::max());
// A blob taken that the relay did not take yet, back at the head (a
// tunnel's receiver orders its messages by their numbers, so one that goes
// again after later ones is still in place).
void return_passing_blob(app::App& app, store::OutboxEntry entry);
bool passing_blobs_waiting(const app::App& app);
// Drops every blob waiting in memory: this Device left the identity or
// its relay changed, and they are for a tunnel that is gone.
void drop_passing_blobs(app::App& app);

// sync.wake: rebuilds the relay HTTP client, counts the wake and wakes the
// sync task.
void wake_sync(app::App& app);

}  // namespace zelto::relay_link
