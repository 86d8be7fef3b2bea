#include "runner/src/devices/sync/incoming_blobs.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/history_backfill.hpp"
#include "runner/src/devices/sync/listing_check.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/devices/sync/relay_presence.hpp"
#include "runner/src/devices/sync/store_refusal.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::sync {
namespace {

// The fetch stages' common inputs.
struct Fetch {
  std::shared_ptr<app::App> app;
  std::string relay;
  std::string token;
  const identity::MachineFile& machine;
  BlobApplier& applier;
  AsyncMutex history_lock;
  // Set once a listing was too large to read; kept for the rest of the pass.
  mutable std::optional<std::uint64_t> page_limit;
};

// Sets `muted` for its life when asked; clears it however the stage ends.
class MuteScope {
 public:
  MuteScope(app::App& app, bool mute) : app_(app) { app_.relay_link.muted.store(mute); }
  ~MuteScope() { app_.relay_link.muted.store(false); }
  MuteScope(const MuteScope&) = delete;
  MuteScope& operator=(const MuteScope&) = delete;

 private:
  app::App& app_;
};

std::int64_t read_last_seq(app::App& app) {
  return app.roster.state.with_lock([](const roster::RosterState& s) { return s.last_seq; });
}

// The snapshot reads the store: it is taken on the blocking pool.
Task<void> announce_snapshot(app::App& app) {
  co_await run_blocking([&app] { roster::broadcast_event(app, roster::SnapshotEvent{roster::status_snapshot(app)}); });
}

Task<void> save_roster_state(app::App& app) {
  co_await run_blocking([&app] { (void)roster::save_state(app); });
}

Task<relay::RelayResult<roster::BlobListing>> fetch_since(const Fetch& fetch, std::string_view kinds,
                                                          std::int64_t since) {
  relay::RelayResult<roster::BlobListing> listing = co_await relay::fetch_blobs_since(
      relay_link::relay_client(*fetch.app).client_state(), fetch.relay, fetch.token, std::string(kinds), since, fetch.page_limit);
  while (!listing.ok() && listing_too_large(listing.error())) {
    const std::optional<std::uint64_t> smaller = smaller_listing_page(fetch.page_limit);
    if (!smaller) {
      // One blob alone is too large: it is named and passed, and the pages
      // after it are asked for whole again.
      listing = co_await skim_oversized_blob(relay_link::relay_client(*fetch.app).client_state(), fetch.relay, fetch.token,
                                             std::string(kinds), since, std::move(listing).error());
      if (listing.ok()) fetch.page_limit.reset();
      break;
    }
    fetch.page_limit = smaller;
    listing = co_await relay::fetch_blobs_since(relay_link::relay_client(*fetch.app).client_state(), fetch.relay, fetch.token,
                                                std::string(kinds), since, fetch.page_limit);
  }
  if (!listing.ok()) co_return std::move(listing);
  if (relay::RelayStatus checked = check_blob_listing(*listing, since); !checked.ok()) co_return std::move(checked).error();
  co_return std::move(listing);
}

// Between two listing pages: what this Device queued goes out, so a relay
// that keeps listing one more blob cannot hold it back; and after a page of
// nothing usable (a relay trickling garbage) the next page waits, so such a
// relay cannot keep this Device busy.
class PagePacer {
 public:
  explicit PagePacer(app::App& app) : app_(app) {}

  void page_starts() { refused_before_ = bad_blob_count(app_); }

  Task<relay::RelayStatus> page_ended(const Fetch& fetch, std::size_t blobs) {
    summarize_bad_blobs(app_, false);
    if (relay::RelayStatus sent = co_await upload_outbox(fetch.app, fetch.relay, fetch.token); !sent.ok()) {
      co_return sent;
    }
    if (bad_blob_count(app_) - refused_before_ >= blobs) {
      co_await app_.clock.sleep_until(app_.clock.now() + trickle_pause);
    }
    co_return std::monostate{};
  }

 private:
  app::App& app_;
  std::uint64_t refused_before_ = 0;
};

enum class FirstSyncEnd : std::uint8_t { done, empty, fallback };
enum class ChatBeginning : std::uint8_t { loaded, no_group_pages };

Task<relay::RelayResult<ChatBeginning>> load_chat_beginnings(const Fetch& fetch, std::string chat_id) {
  app::App& app = *fetch.app;
  relay::RelayResult<roster::GroupPage> page =
      co_await fetch_readable_group_page(relay_link::relay_client(app).client_state(), fetch.relay, fetch.token,
                                         store::chat_group_name(chat_id), chat_beginning_slots, std::nullopt);
  if (!page.ok()) {
    const std::optional<std::uint16_t> status = page.error().status;
    if (status == 404 || status == 405) co_return ChatBeginning::no_group_pages;
    co_return std::move(page).error();
  }
  for (const roster::GroupSlot& slot : page->slots) {
    for (const roster::BlobIn& blob : slot.blobs) {
      Status applied = co_await fetch.applier.apply_once(blob);
      if (!applied.ok()) co_return cannot_store_error(applied.error());
    }
  }
  std::optional<std::int64_t> cursor;
  if (page->has_more && !page->slots.empty()) cursor = page->slots.front().place;
  if (Status written = co_await run_blocking([&] { return store::write_history_cursor(app.store, chat_id, cursor); });
      !written.ok()) {
    log::error(sync_log_target, recording_chat_beginning_text, {{"error", written.error()}, {"chat_id", chat_id}});
  }
  std::size_t count = page->slots.size();
  const auto has_mark = [&] { return roster::has_history_mark(app, chat_id); };
  while (count < chat_beginning_slots && co_await run_blocking(has_mark)) {
    relay::RelayResult<std::size_t> stored =
        co_await backfill_chat_history_page(fetch.app, fetch.relay, fetch.token, fetch.machine, chat_id,
                                            fetch.history_lock);
    if (!stored.ok()) co_return std::move(stored).error();
    count += std::max<std::size_t>(*stored, 1);
  }
  co_return ChatBeginning::loaded;
}

// Steps 2 to 6 of the first sync, muted by the caller.
Task<relay::RelayResult<FirstSyncEnd>> first_sync_steps(const Fetch& fetch) {
  app::App& app = *fetch.app;
  std::int64_t since = 0;
  std::optional<std::int64_t> head;
  PagePacer pacer(app);
  for (;;) {
    pacer.page_starts();
    relay::RelayResult<roster::BlobListing> reply = co_await fetch_since(fetch, first_sync_kinds, since);
    if (!reply.ok()) co_return std::move(reply).error();
    if (!head) head = reply->seq;
    if (reply->blobs.empty()) break;
    // Blobs come in increasing seq; a page that does not move past the
    // cursor would be fetched again and again.
    if (reply->blobs.back().seq <= since) co_return relay::relay_error(std::string(relay_blobs_not_moving_text));
    since = reply->blobs.back().seq;
    // The first sync records no cursor before its end: one that stops here
    // starts again from the beginning, and what it applied is not applied
    // twice.
    AppliedRun run = co_await fetch.applier.apply_once_all(reply->blobs);
    if (!run.complete()) co_return cannot_store_error(run.failure.error());
    const std::size_t blobs = reply->blobs.size();
    std::vector<roster::BlobIn>().swap(reply->blobs);
    if (relay::RelayStatus paced = co_await pacer.page_ended(fetch, blobs); !paced.ok()) co_return std::move(paced).error();
  }
  if (*head == 0) co_return FirstSyncEnd::empty;

  publish_machine_pubkey(app, fetch.machine.machine_secret);
  const std::vector<std::string> chat_ids = app.roster.state.with_lock([](const roster::RosterState& s) {
    std::vector<std::string> ids;
    ids.reserve(s.chats.size());
    for (const chat::Chat& chat : s.chats) ids.push_back(chat.meta.id);
    return ids;
  });
  for (const std::string& chat_id : chat_ids) {
    relay::RelayResult<ChatBeginning> loaded = co_await load_chat_beginnings(fetch, chat_id);
    if (!loaded.ok()) co_return std::move(loaded).error();
    if (*loaded == ChatBeginning::no_group_pages) co_return FirstSyncEnd::fallback;
  }
  app.roster.state.with_lock([&](roster::RosterState& s) { s.last_seq = *head; });
  co_return FirstSyncEnd::done;
}

Task<relay::RelayResult<FirstSyncEnd>> first_sync(const Fetch& fetch) {
  app::App& app = *fetch.app;
  std::optional<relay::RelayResult<FirstSyncEnd>> end;
  {
    const MuteScope muted(app, true);
    end.emplace(co_await first_sync_steps(fetch));
  }
  // Saved on every outcome: a change another task made while the sync was
  // muted is stored now, not at some later save.
  co_await save_roster_state(app);
  if (end->ok() && **end == FirstSyncEnd::done) co_await announce_snapshot(app);
  jobs::broadcast_running_turns(app);
  co_return std::move(*end);
}

Task<relay::RelayStatus> replay_roster_and_machines(const Fetch& fetch) {
  relay::RelayResult<roster::BlobListing> reply = co_await fetch_since(fetch, fallback_kinds, 0);
  if (!reply.ok()) co_return std::move(reply).error();
  for (const roster::BlobIn& blob : reply->blobs) {
    Status applied = co_await fetch.applier.apply(blob);
    if (!applied.ok()) co_return cannot_store_error(applied.error());
  }
  co_return std::monostate{};
}

// The state as saved while set-aside job results still wait: last_seq
// below the first of them, so that a process ending before they are
// applied fetches them again.
void save_below(app::App& app, std::int64_t first_waiting_seq) {
  store::RosterState copy = app.roster.state.with_lock([](const roster::RosterState& s) { return store::RosterState(s); });
  copy.last_seq = std::min(copy.last_seq, first_waiting_seq - 1);
  if (Status saved = store::save_roster_tables(app.store, copy); !saved.ok()) {
    log::error("zelto::app", roster::saving_state_text, {{"error", saved.error()}});
  }
}

// What one catch-up page brought.
struct CatchUpPage {
  // The relay had nothing more.
  bool complete = false;
  std::size_t blobs = 0;
  // What the listing's blobs held in memory, about.
  std::size_t listing_bytes = 0;
};

// One catch-up page.
Task<relay::RelayResult<CatchUpPage>> catch_up_page(const Fetch& fetch) {
  app::App& app = *fetch.app;
  const std::int64_t since = read_last_seq(app);
  relay::RelayResult<roster::BlobListing> reply = co_await fetch_since(fetch, catch_up_kinds, since);
  if (!reply.ok()) co_return std::move(reply).error();
  if (reply->blobs.empty()) co_return CatchUpPage{true, 0, 0};
  CatchUpPage page{false, reply->blobs.size(), 0};
  for (const roster::BlobIn& blob : reply->blobs) {
    page.listing_bytes += sizeof(roster::BlobIn) + blob.id.size() + blob.kind.size() + blob.ciphertext.size();
  }
  if (reply->blobs.back().seq <= since) co_return relay::relay_error(std::string(relay_blobs_not_moving_text));

  const bool bulk = reply->blobs.size() >= bulk_batch_blobs;
  std::vector<roster::BlobIn> set_aside;
  Status failure;
  {
    const MuteScope muted(app, bulk);
    // The blobs between two set-aside ones go to the applier together; the
    // cursor passes them once they are applied, and stays before the first
    // one the store could not take: none after it is applied before it.
    const std::span<const roster::BlobIn> blobs(reply->blobs);
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= blobs.size() && failure.ok(); ++i) {
      const bool sets_aside = i < blobs.size() && bulk && blobs[i].kind == sealing::kind_job_result;
      if (i < blobs.size() && !sets_aside) continue;
      if (i > run_start) {
        const std::span<const roster::BlobIn> run = blobs.subspan(run_start, i - run_start);
        AppliedRun applied = co_await fetch.applier.apply_once_all(run);
        if (applied.passed > 0) {
          const std::int64_t passed_seq = run[applied.passed - 1].seq;
          app.roster.state.with_lock([&](roster::RosterState& s) { s.last_seq = std::max(s.last_seq, passed_seq); });
        }
        failure = std::move(applied.failure);
        if (!failure.ok()) break;
      }
      if (sets_aside) {
        set_aside.push_back(blobs[i]);
        app.roster.state.with_lock([&](roster::RosterState& s) { s.last_seq = std::max(s.last_seq, blobs[i].seq); });
      }
      run_start = i + 1;
    }
  }
  if (set_aside.empty()) {
    co_await save_roster_state(app);
  } else {
    co_await run_blocking([&] { save_below(app, set_aside.front().seq); });
  }
  if (bulk) {
    co_await announce_snapshot(app);
    jobs::broadcast_running_turns(app);
  }
  for (const roster::BlobIn& blob : set_aside) {
    Status applied = co_await fetch.applier.apply_once(blob);
    if (applied.ok()) continue;
    // Fetched again from here, after the back-off; what follows it was
    // applied already and passes as a duplicate.
    app.roster.state.with_lock([&](roster::RosterState& s) { s.last_seq = std::min(s.last_seq, blob.seq - 1); });
    if (failure.ok()) failure = std::move(applied);
    break;
  }
  if (!set_aside.empty()) co_await save_roster_state(app);
  if (!failure.ok()) co_return cannot_store_error(failure.error());
  co_return page;
}

// The heap a large listing took goes back to the system once it is
// applied: otherwise one page of a relay's making would keep the process
// that much larger for the rest of its life.
void give_back_listing_memory(const CatchUpPage& page) {
#if defined(__GLIBC__)
  if (page.listing_bytes >= large_listing_bytes) ::malloc_trim(0);
#else
  (void)page;
#endif
}

Task<relay::RelayStatus> catch_up_blobs(const Fetch& fetch) {
  app::App& app = *fetch.app;
  PagePacer pacer(app);
  for (;;) {
    pacer.page_starts();
    relay::RelayResult<CatchUpPage> page = co_await catch_up_page(fetch);
    if (!page.ok()) co_return std::move(page).error();
    give_back_listing_memory(*page);
    if (page->complete) break;
    if (relay::RelayStatus paced = co_await pacer.page_ended(fetch, page->blobs); !paced.ok()) co_return paced;
  }
  summarize_bad_blobs(app, false);
  publish_machine_pubkey(app, fetch.machine.machine_secret);
  app.roster.state.with_lock([](roster::RosterState& s) { s.first_catch_up_done = true; });
  if (co_await update_overdue_machines(fetch.app)) roster::announce_roster_changed(app);
  co_return std::monostate{};
}

}  // namespace

Task<relay::RelayStatus> sync_incoming_blobs(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             identity::MachineFile machine, BlobApplier& applier,
                                             AsyncMutex history_lock) {
  const Fetch fetch{std::move(app), std::move(relay), std::move(token), machine, applier, std::move(history_lock),
                    std::nullopt};
  if (read_last_seq(*fetch.app) == 0) {
    relay::RelayResult<FirstSyncEnd> end = co_await first_sync(fetch);
    if (!end.ok()) co_return std::move(end).error();
    if (*end == FirstSyncEnd::fallback) {
      relay::RelayStatus replayed = co_await replay_roster_and_machines(fetch);
      if (!replayed.ok()) co_return replayed;
    }
  }
  co_return co_await catch_up_blobs(fetch);
}

namespace {

// Chat changes read again although their ids are listed as applied: the
// earlier version listed those it could not store as well. A change stored
// already is stored again without a change.
class ChatAgainApplier final : public BlobApplier {
 public:
  ChatAgainApplier(app::App& app, BlobApplier& inner) : app_(app), inner_(inner) {}
  Task<Status> apply_once(const roster::BlobIn& blob) override {
    forget_chat_ids(std::span(&blob, 1));
    return inner_.apply_once(blob);
  }
  Task<Status> apply(const roster::BlobIn& blob) override { return inner_.apply(blob); }
  Task<AppliedRun> apply_once_all(std::span<const roster::BlobIn> blobs) override {
    forget_chat_ids(blobs);
    return inner_.apply_once_all(blobs);
  }

 private:
  void forget_chat_ids(std::span<const roster::BlobIn> blobs) {
    app_.roster.state.with_lock([&](roster::RosterState& s) {
      for (const roster::BlobIn& blob : blobs) {
        if (blob.kind == sealing::kind_chat) std::erase(s.applied_blobs, blob.id);
      }
    });
  }

  app::App& app_;
  BlobApplier& inner_;
};

}  // namespace

Task<relay::RelayStatus> catch_up_from_start(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             identity::MachineFile machine, BlobApplier& applier,
                                             AsyncMutex history_lock) {
  ChatAgainApplier again(*app, applier);
  const Fetch fetch{std::move(app), std::move(relay), std::move(token), machine, again, std::move(history_lock)};
  app::App& state_app = *fetch.app;
  const std::int64_t cursor = read_last_seq(state_app);
  log::info(sync_log_target, catching_up_from_start_text, {{"last_seq", cursor}});
  state_app.roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 0; });
  relay::RelayStatus caught = co_await catch_up_blobs(fetch);
  // A catch-up that stopped early starts again from the start: until one
  // completes, the caller asks for it before any other.
  state_app.roster.state.with_lock([&](roster::RosterState& s) { s.last_seq = std::max(s.last_seq, cursor); });
  co_return caught;
}

}  // namespace zelto::sync
