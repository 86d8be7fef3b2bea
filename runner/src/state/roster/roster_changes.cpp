/*
 * Carries a roster edit from memory to the store, the relay and the local event receivers. A
 * RosterEdit takes the edit lock and remembers the lists as they were; after the caller's change,
 * commit saves a copy of the state, queues the sealed roster for the relay, sends the roster event
 * and frees the edit lock. When the save fails, the lists are put back and nothing is published or
 * announced. The state lock is held for copying and changing, not during store writes. While the
 * relay link is muted, RosterEdit saves report success without writing, and the roster event is
 * not sent.
 */
#include "runner/src/state/roster/roster_changes.hpp"

#include <algorithm>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/rollback_marks.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"

namespace zelto::roster {

void broadcast_event(app::App& app, roster::Event event) {
  if (app.relay_link.muted.load() && roster::is_dropped_while_muted(roster::event_name(event))) return;
  // Nobody to write the text for.
  if (app.events.receiver_count() == 0) return;
  app.events.send(roster::share_event(std::move(event)));
}

namespace {

// Puts back a roster list the failed save would have stored, unless it
// changed again since.
template <class List>
void put_back(List& now, const List& saved, const List& before) {
  if (now == saved) now = before;
}

// The chat headers in order, without the counts that change beside edits.
std::vector<chat::ChatMeta> chat_metas(const std::vector<chat::Chat>& chats) {
  std::vector<chat::ChatMeta> metas;
  metas.reserve(chats.size());
  for (const auto& chat : chats) metas.push_back(chat.meta);
  return metas;
}

// The chats as before the edit, keeping the unread counts and usage that
// moved meanwhile (a message arrived, a turn ended).
void put_back_chats(std::vector<chat::Chat>& now, const std::vector<chat::Chat>& saved,
                    const std::vector<chat::Chat>& before) {
  // Nothing moved since the save, so the old list can return whole.
  if (now == saved) {
    now = before;
    return;
  }
  // Differing headers mean the chats were changed again since, and that later change must not be
  // overwritten.
  if (chat_metas(now) != chat_metas(saved)) return;
  std::vector<chat::Chat> restored = before;
  // Say an edit renamed a chat from A to B and its unread count rose from 2 to 3 before the save
  // failed: the title returns to A and the count stays 3.
  for (chat::Chat& chat : restored) {
    const auto current = std::find_if(now.begin(), now.end(), [&](const chat::Chat& c) { return c.meta.id == chat.meta.id; });
    // A chat the edit had deleted has no current entry and returns with its old counts.
    if (current == now.end()) continue;
    chat.unread_count = current->unread_count;
    chat.usage = current->usage;
    chat.compactions = current->compactions;
  }
  now = std::move(restored);
}

}  // namespace

// Works on a copy so that the state lock is free during the write. Unlike RosterEdit::save, a
// failure here leaves the memory as it is.
Status save_state(app::App& app) {
  const store::RosterState copy = app.roster.state.with_lock([](const RosterState& s) { return store::RosterState(s); });
  Status saved = store::save_roster_tables(app.store, copy);
  if (!saved.ok()) log::error("zelto::app", roster::saving_state_text, {{"error", saved.error()}});
  return saved;
}

Status save_state_unless_muted(app::App& app) {
  if (app.relay_link.muted.load()) return ok_status();
  return save_state(app);
}

namespace {

// These are the lists a failed save can put back. The values fill Lists by position, so their
// order must follow its members.
RosterEdit::Lists lists_of(const store::RosterState& s) {
  return {s.devices, s.bots, s.chats, s.routines, s.auto_review, s.group_deletes, s.blob_deletes, s.deleted_chats};
}

}  // namespace

// The edit lock has to be held before the lists are copied, or another edit could slip in between
// and be undone by this one's rollback. Members are initialised in the order the class declares
// them, not the order written here.
RosterEdit::RosterEdit(app::App& app)
    : app_(app),
      lock_(app.roster.edit_lock),
      before_(app.roster.state.with_lock([](const RosterState& s) { return lists_of(s); })) {}

// saved_ and the returned copy are taken under one lock, so saved_ matches exactly what is
// written; check_saved relies on that to detect later changes.
store::RosterState RosterEdit::copy_to_save() {
  return app_.roster.state.with_lock([&](const RosterState& s) {
    saved_ = lists_of(s);
    return store::RosterState(s);
  });
}

// Needs copy_to_save to have run first. Each list is judged alone: one changed again since the
// save keeps its new value while the others go back.
Status RosterEdit::check_saved(Status saved) {
  if (saved.ok()) return saved;
  app_.roster.state.with_lock([&](RosterState& s) {
    put_back(s.devices, saved_.devices, before_.devices);
    put_back(s.bots, saved_.bots, before_.bots);
    put_back_chats(s.chats, saved_.chats, before_.chats);
    put_back(s.routines, saved_.routines, before_.routines);
    put_back(s.auto_review, saved_.auto_review, before_.auto_review);
    put_back(s.group_deletes, saved_.group_deletes, before_.group_deletes);
    put_back(s.blob_deletes, saved_.blob_deletes, before_.blob_deletes);
    put_back(s.deleted_chats, saved_.deleted_chats, before_.deleted_chats);
  });
  log::error("zelto::app", roster::saving_state_text, {{"error", saved.error()}});
  return saved;
}

Status RosterEdit::save() {
  if (app_.relay_link.muted.load()) return ok_status();
  const store::RosterState copy = copy_to_save();
  return check_saved(store::save_roster_tables(app_.store, copy));
}

// Publishing happens before the unlock, so the rosters of successive edits are queued in the order
// the edits were made.
void RosterEdit::announce() {
  publish_roster(app_);
  announce_roster_changed(app_);
  // The edit is over: what follows (cancelling turns, stopping command
  // runs) may start edits of its own.
  lock_.unlock();
}

Status RosterEdit::commit() {
  ZELTO_TRY_STATUS(save());
  announce();
  return ok_status();
}

namespace {

roster::Event roster_changed_event(app::App& app) {
  // The id and the catalog are fetched before the state lock is taken, which keeps both calls out
  // of it.
  const auto own_id = identity::this_device_id(app);
  const auto catalog = plugin_host::catalog_source(app).current();
  roster::RosterChangedData data;
  app.roster.state.with_lock([&](const RosterState& s) {
    data.devices = device_views(s, own_id);
    data.bots = s.bots;
    data.chats.reserve(s.chats.size());
    for (const auto& chat : s.chats) data.chats.push_back(chat::ChatView{chat.meta, chat.unread_count, chat.usage});
    data.routines.reserve(s.routines.size());
    for (const auto& routine : s.routines) data.routines.push_back(app.roster.views->routine_view(app, routine));
    data.auto_review = s.auto_review;
    // The credentials lock is taken inside the state lock; code that needs both must keep this
    // order, or two threads could block each other.
    app.credentials.record.with_lock([&](const credentials::Credentials& c) {
      data.providers = credentials::credentials_service(app).list_provider_statuses(c);
    });
  });
  data.models = model_views(*catalog);
  return roster::RosterChangedEvent{std::move(data)};
}

}  // namespace

void announce_roster_changed(app::App& app) {
  if (app.relay_link.muted.load()) return;
  // Checked here as well as in broadcast_event, to avoid building the whole snapshot for nobody.
  if (app.events.receiver_count() == 0) return;
  // Held over both building and sending: otherwise a thread with an older snapshot could send it
  // after a newer one, leaving receivers with outdated data.
  const std::lock_guard announcing(app.roster.announce_lock);
  broadcast_event(app, roster_changed_event(app));
}

namespace {

// Seals and queues the roster under the stamp `stamp` chooses, inside the
// roster lock.
template <typename Stamp>
void queue_roster(app::App& app, Stamp stamp) {
  const auto key = identity::load_account_key(app);
  // Without an account key nothing can be sealed, so the function returns before any stamp is
  // taken.
  if (!key) return;
  roster::RosterBlob blob = app.roster.state.with_lock([&](RosterState& s) {
    roster::RosterBlob copy;
    copy.bots = s.bots;
    copy.chats.reserve(s.chats.size());
    // Only the header travels; unread counts, usage and compactions are not part of the blob.
    for (const auto& chat : s.chats) copy.chats.push_back(chat.meta);
    copy.routines = s.routines;
    copy.auto_review = s.auto_review;
    copy.unpaired_devices.reserve(s.unpaired_devices.size());
    for (const auto& entry : s.unpaired_devices) copy.unpaired_devices.push_back(entry.first);
    // Chosen under the same lock as the copy, so that a later stamp cannot end up on older
    // contents.
    copy.updated_at = stamp(s);
    return copy;
  });
  // Stored at once: after a restart, a replay of a roster older than this
  // one must still be refused.
  if (Status raised = store::raise_roster_stamp(app.store, blob.updated_at); !raised.ok()) {
    log::warn("zelto::app", saving_roster_stamp_text, {{"error", raised.error()}});
  }
  Result<std::string> text = data_folder::finite_json(blob);
  // A failure from here on queues nothing, though the stamp has already been taken.
  if (!text.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", text.error()}});
    return;
  }
  auto sealed = identity::sealer(app).seal_envelope(*key, "roster", *text);
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", sealed.error()}});
    return;
  }
  relay_link::queue_identity_blob(app, "roster", std::string("roster"), std::nullopt, std::move(*sealed));
}

}  // namespace

// Takes a new stamp past the one held, which is what makes other Devices accept the roster as
// newer.
void publish_roster(app::App& app) {
  const double now = app.clock.wall_seconds();
  queue_roster(app, [&](RosterState& s) { return take_roster_stamp(s, now); });
}

// Sends the current contents under the stamp already held and takes no new one; by
// is_newer_roster, a Device holding that same stamp does not see it as newer.
void republish_held_roster(app::App& app) {
  queue_roster(app, [](const RosterState& s) { return s.roster_stamp; });
}

}  // namespace zelto::roster
