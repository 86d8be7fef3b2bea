// The outbox: sealed blobs waiting for the relay, queued in the transaction
// of the state they belong to and uploaded oldest first. A blob that fills a
// slot replaces the queued blob of that slot in place (every column, its id
// included), so each slot has at most one blob waiting, the newest, at the
// queue position of the first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_state.hpp"

namespace zelto::store {

struct OutboxEntry {
  std::string id;  // the blob's id, unique in the queue
  // The blob kind ("job", "chat", "roster", "file", ...): free text.
  std::string kind;
  // The Device id of the addressee (its signing key's text), sent as
  // recipient_machine_pubkey; absent for blobs of the whole identity.
  std::optional<std::string> recipient;
  std::vector<std::uint8_t> ciphertext;
  std::optional<std::string> slot_name;
  // Sent with the slot; stored as 0 without one, and any non-zero stored
  // value reads as true.
  bool slot_keep_first = false;
  // The relay group (a chat's group_name_of_chat) the blob belongs to.
  std::optional<std::string> group_name;

  friend bool operator==(const OutboxEntry&, const OutboxEntry&) = default;
};

// In one transaction: the metadata row, the devices and chats tables (not
// bots or routines), the entry's id as the newest applied blob, then the
// queue row. An id already queued (other than through its slot) fails the
// whole transaction, which leaves everything as it was.
Status queue_outbox_blob(LocalStore& store, const OutboxEntry& entry, const RosterState& state);
// The queue row alone, for an entry sealed to one other machine: the relay
// hands it to that machine only, so it never comes back to be recognised as
// applied, and nothing of the roster belongs with it.
Status queue_addressed_outbox_blob(LocalStore& store, const OutboxEntry& entry);

// For a caller that writes the state its entries belong to itself: inside
// its transaction, each entry's id recorded as the newest applied blob,
// then its queue row (put_outbox_entry), in order.
Status write_outbox_rows(sqlite::Connection& connection, std::span<const OutboxEntry> entries);

// Writes one queue row inside the caller's transaction: a new row at the end
// of the queue, or, when the entry's slot is queued already, that row
// rewritten at its position.
Status put_outbox_entry(sqlite::Connection& connection, const OutboxEntry& entry);

// The oldest entry, left in place (the same one until it is removed); none
// when the queue is empty.
Result<std::optional<OutboxEntry>> peek_outbox(LocalStore& store);

// An entry with its queue position.
struct QueuedOutboxEntry {
  std::int64_t position = 0;
  OutboxEntry entry;
};
// The oldest entry queued after `position` (0: the oldest of all).
Result<std::optional<QueuedOutboxEntry>> peek_outbox_after(LocalStore& store, std::int64_t position);

// In one transaction: the metadata row, then the entry with this id deleted
// (an id not queued deletes nothing). A slot row that took a new id since
// it was peeked stays queued.
Status remove_outbox_entry(LocalStore& store, std::string_view id, const RosterState& state);
// The same for several ids, in one transaction.
Status remove_outbox_entries(LocalStore& store, std::span<const std::string> ids, const RosterState& state);

// Deletes every entry of the group, slotted or not; entries without a group
// are never dropped this way.
Status drop_outbox_group(LocalStore& store, std::string_view group_name);

}  // namespace zelto::store
