/*
 * Puts outgoing blobs into the store's outbox and then wakes whoever waits on sync_wake.
 * queue_identity_blob and queue_envelope build an entry under a fresh random id and pass it to
 * enqueue_outbox_entry, which writes one row for an addressed entry and a partial roster copy
 * along with an unaddressed one. Waiters are notified only after the store has accepted the entry.
 */
#include "runner/src/state/app/relay_queue.hpp"

#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"

namespace zelto::app {

// An id seen again moves to the end instead of being listed twice, so the front holds the oldest
// ids and the trim drops those first.
void remember_applied_blob(store::RosterState& state, std::string_view id) {
  auto& ids = state.applied_blobs;
  std::erase(ids, id);
  ids.emplace_back(id);
  if (ids.size() > store::max_applied_blobs) ids.erase(ids.begin(), ids.end() - store::max_applied_blobs);
}

Status enqueue_outbox_entry(App& app, const store::OutboxEntry& entry) {
  if (entry.recipient) {
    // Requests, answers, jobs and tunnel chunks: one row, no roster write
    // (four statements and their pages less for each of them).
    Status queued = store::queue_addressed_outbox_blob(app.store, entry);
    if (!queued.ok()) {
      log::error("zelto::app", queueing_relay_blob_text, {{"error", queued.error()}, {"kind", entry.kind}});
      return queued;
    }
    app.sync_wake.notify_waiters();
    return {};
  }
  // Only what queue_outbox_blob writes: the metadata row, the devices and
  // the chats (not the bots, routines or id lists, whose copy would cost
  // more than the write).
  const store::RosterState copy = app.state.with_lock([&](RosterState& s) {
    // The id is marked applied in the live state before the write. The lock is released before the
    // store is touched, so a failed write has to take the mark back below.
    remember_applied_blob(s, entry.id);
    store::RosterState written;
    written.devices = s.devices;
    written.chats = s.chats;
    written.auto_review = s.auto_review;
    written.last_seq = s.last_seq;
    written.machine_blob_hash = s.machine_blob_hash;
    written.credentials_uploaded = s.credentials_uploaded;
    return written;
  });
  Status queued = store::queue_outbox_blob(app.store, entry, copy);
  if (!queued.ok()) {
    app.state.with_lock([&](RosterState& s) { std::erase(s.applied_blobs, entry.id); });
    log::error("zelto::app", queueing_relay_blob_text, {{"error", queued.error()}, {"kind", entry.kind}});
    return queued;
  }
  app.sync_wake.notify_waiters();
  return {};
}

void queue_identity_blob(App& app, std::string kind, std::optional<std::string> slot, std::optional<std::string> group,
                         std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry;
  entry.id = random_uuid();
  entry.kind = std::move(kind);
  entry.ciphertext = std::move(ciphertext);
  entry.slot_name = std::move(slot);
  entry.group_name = std::move(group);
  (void)enqueue_outbox_entry(app, entry);
}

// Gives the new entry's id, or the queueing failure, which queue_identity_blob drops after it was
// logged.
Result<std::string> queue_envelope(App& app, std::string kind, std::optional<std::string> recipient,
                                   std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry;
  entry.id = random_uuid();
  entry.kind = std::move(kind);
  entry.recipient = std::move(recipient);
  entry.ciphertext = std::move(ciphertext);
  ZELTO_TRY_STATUS(enqueue_outbox_entry(app, entry));
  return entry.id;
}

void wake_sync(App& app) {
  // The client is rebuilt before the wake, so a sync round that the wake starts finds the new one.
  app.relay->rebuild_http_client();
  app.sync_wake.wake();
}

}  // namespace zelto::app
