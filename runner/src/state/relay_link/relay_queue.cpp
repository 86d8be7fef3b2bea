/*
 * Hands sealed blobs to the sync by two routes. Durable ones become outbox rows: an addressed
 * entry is written alone, while one without a recipient is first remembered as applied and then
 * written with a partial copy of the roster state. Passing ones wait in a memory queue whose
 * entries and byte count change together under one lock; they leave from the front, go back there
 * when not sent, and overflow into the outbox.
 */
#include "runner/src/state/relay_link/relay_queue.hpp"

#include <unordered_set>
#include <utility>

#include "base/src/base/log.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"

namespace zelto::relay_link {

namespace {

// The oldest ids stand first, so the surplus is cut from the front: three over the limit means the
// first three go.
void keep_newest_applied(std::vector<std::string>& ids) {
  if (ids.size() > store::max_applied_blobs) ids.erase(ids.begin(), ids.end() - store::max_applied_blobs);
}

// An entry for one recipient (or none) under a fresh id.
store::OutboxEntry envelope_entry(std::string kind, std::optional<std::string> recipient,
                                  std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry;
  entry.id = random_uuid();
  entry.kind = std::move(kind);
  entry.recipient = std::move(recipient);
  entry.ciphertext = std::move(ciphertext);
  return entry;
}

}  // namespace

void remember_applied_blob(store::RosterState& state, std::string_view id) {
  auto& ids = state.applied_blobs;
  // Erasing before appending keeps an id from being held twice and using up two of the limited
  // places.
  std::erase(ids, id);
  ids.emplace_back(id);
  keep_newest_applied(ids);
}

void remember_applied_blobs(store::RosterState& state, std::span<const std::string_view> ids) {
  // For a single id the plain scan does the job without building a set.
  if (ids.size() <= 1) {
    for (const std::string_view id : ids) remember_applied_blob(state, id);
    return;
  }
  auto& held = state.applied_blobs;
  std::unordered_set<std::string_view> fresh(ids.begin(), ids.end());
  std::erase_if(held, [&](const std::string& id) { return fresh.contains(id); });
  // Each id once, where it last comes, as one call per id would leave them.
  std::vector<std::string_view> newest_first;
  // Going backwards, the first sight of an id is its last place, and erasing it from `fresh` makes
  // its earlier places fail the test. With [a, b] held and ids [b, c, b], `held` shrinks to [a],
  // `newest_first` becomes [b, c], and appending that in reverse gives [a, c, b].
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
    if (fresh.erase(*id) != 0) newest_first.push_back(*id);
  }
  for (auto id = newest_first.rbegin(); id != newest_first.rend(); ++id) held.emplace_back(*id);
  keep_newest_applied(held);
}

Status enqueue_outbox_entry(app::App& app, const store::OutboxEntry& entry) {
  if (entry.recipient) {
    // Requests, answers, jobs and tunnel chunks: one row, no roster write
    // (four statements and their pages less for each of them).
    Status queued = store::queue_addressed_outbox_blob(app.store, entry);
    if (!queued.ok()) {
      log::error("zelto::app", queueing_relay_blob_text, {{"error", queued.error()}, {"kind", entry.kind}});
      return queued;
    }
    // Woken only once the row is written, so that the sync finds it when it looks.
    app.sync_wake.notify_waiters();
    return {};
  }
  // Only what queue_outbox_blob writes: the metadata row, the devices and
  // the chats (not the bots, routines or id lists, whose copy would cost
  // more than the write).
  const store::RosterState copy = app.roster.state.with_lock([&](roster::RosterState& s) {
    // The id is remembered and the copy taken under one lock, so the copy shows a single moment;
    // the store's write then runs without holding the roster.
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
    // The entry was not stored, so its id must not go on counting as applied.
    app.roster.state.with_lock([&](roster::RosterState& s) { std::erase(s.applied_blobs, entry.id); });
    log::error("zelto::app", queueing_relay_blob_text, {{"error", queued.error()}, {"kind", entry.kind}});
    return queued;
  }
  app.sync_wake.notify_waiters();
  return {};
}

void queue_identity_blob(app::App& app, std::string kind, std::optional<std::string> slot, std::optional<std::string> group,
                         std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry = envelope_entry(std::move(kind), std::nullopt, std::move(ciphertext));
  entry.slot_name = std::move(slot);
  entry.group_name = std::move(group);
  (void)enqueue_outbox_entry(app, entry);
}

Result<std::string> queue_envelope(app::App& app, std::string kind, std::optional<std::string> recipient,
                                   std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry = envelope_entry(std::move(kind), std::move(recipient), std::move(ciphertext));
  ZELTO_TRY_STATUS(enqueue_outbox_entry(app, entry));
  return entry.id;
}

Result<std::string> queue_passing_envelope(app::App& app, std::string kind, std::string recipient,
                                           std::vector<std::uint8_t> ciphertext) {
  store::OutboxEntry entry = envelope_entry(std::move(kind), std::move(recipient), std::move(ciphertext));
  // Copied first, because the entry may be moved into the queue below.
  std::string id = entry.id;
  const bool kept = app.relay_link.passing.with_lock([&](PassingBlobs& passing) {
    // Reaching the limit exactly still fits: with 60 MiB waiting, a blob of 4 MiB is kept and one
    // a byte longer is refused. A refused entry has not been moved, so the outbox path below can
    // still use it.
    if (passing.bytes + entry.ciphertext.size() > passing_blobs_bytes_limit) return false;
    passing.bytes += entry.ciphertext.size();
    passing.entries.push_back(std::move(entry));
    return true;
  });
  // The outbox wakes the sync itself; one kept here goes with the
  // session's uploader of these blobs, and calls for no work pass.
  if (!kept) ZELTO_TRY_STATUS(enqueue_outbox_entry(app, entry));
  if (kept) app.relay_link.passing_queued.wake();
  return id;
}

std::optional<store::OutboxEntry> take_passing_blob(app::App& app, std::size_t at_most) {
  return app.relay_link.passing.with_lock([&](PassingBlobs& passing) -> std::optional<store::OutboxEntry> {
    // A front blob that is too long also holds back shorter ones behind it, which keeps the order
    // oldest first.
    if (passing.entries.empty() || passing.entries.front().ciphertext.size() > at_most) return std::nullopt;
    store::OutboxEntry entry = std::move(passing.entries.front());
    passing.entries.pop_front();
    // The size is read from the taken entry, which owns the bytes after the move.
    passing.bytes -= entry.ciphertext.size();
    return entry;
  });
}

void return_passing_blob(app::App& app, store::OutboxEntry entry) {
  app.relay_link.passing.with_lock([&](PassingBlobs& passing) {
    // The limit is not checked here, so the count can pass it when others were queued while this
    // blob was out.
    passing.bytes += entry.ciphertext.size();
    passing.entries.push_front(std::move(entry));
  });
  app.relay_link.passing_queued.wake();
}

bool passing_blobs_waiting(const app::App& app) {
  return with_lock(app.relay_link.passing, [](const PassingBlobs& passing) { return !passing.entries.empty(); });
}

void drop_passing_blobs(app::App& app) {
  // Freed outside the lock: megabytes go back to the allocator.
  std::deque<store::OutboxEntry> dropped = app.relay_link.passing.with_lock([](PassingBlobs& passing) {
    // Count and entries are reset under the same lock, so that the next blob is measured against
    // an empty queue.
    passing.bytes = 0;
    return std::exchange(passing.entries, {});
  });
}

void wake_sync(app::App& app) {
  // The client is rebuilt before the wake, so that the woken sync finds the new one unless
  // building it failed.
  app.relay_link.client->rebuild_http_client();
  app.sync_wake.wake();
}

}  // namespace zelto::relay_link
