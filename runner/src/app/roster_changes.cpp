/*
 * Carries a change already made in the App's memory outward to the store, to the sealed roster
 * blob and to subscribed clients. Each step takes its own copy of the state under the state lock
 * and does the slow work after releasing it. The steps therefore read the state separately, and a
 * later one may already include a newer change.
 */
#include "runner/src/app/roster_changes.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/app/devices.hpp"
#include "runner/src/app/identity_state.hpp"
#include "runner/src/app/relay_queue.hpp"
#include "runner/src/data_folder/finite_json.hpp"
#include "runner/src/local_store/roster_tables.hpp"
#include "runner/src/records/chat.hpp"
#include "runner/src/records/roster_blob.hpp"

namespace zelto::app {

void broadcast_event(App& app, roster::Event event) {
  // The mute depends on the kind of event, so kinds that is_dropped_while_muted does not name
  // still go out during a large batch.
  if (app.muted.load() && roster::is_dropped_while_muted(roster::event_name(event))) return;
  // Nobody to write the text for.
  if (app.events.receiver_count() == 0) return;
  app.events.send(roster::share_event(std::move(event)));
}

void save_state(App& app) {
  // The copy lets the store write run without the state lock, so other threads are not held up by
  // it.
  const store::RosterState copy = app.state.with_lock([](const RosterState& s) { return store::RosterState(s); });
  if (Status saved = store::save_roster_tables(app.store, copy); !saved.ok()) {
    log::error("zelto::app", saving_state_text, {{"error", saved.error()}});
  }
}

void save_state_unless_muted(App& app) {
  if (!app.muted.load()) save_state(app);
}

// Muting skips the save here and the event inside broadcast_event, but publish_roster does not
// look at the mute.
void commit_roster_change(App& app) {
  save_state_unless_muted(app);
  publish_roster(app);
  broadcast_event(app, roster_changed_event(app));
}

roster::Event roster_changed_event(App& app) {
  const auto own_id = this_device_id(app);
  const auto catalog = app.catalog->current();
  roster::RosterChangedData data;
  // The credentials lock is taken inside the state lock. Code that needs both must take them in
  // this order, or two threads could wait for each other.
  app.state.with_lock([&](const RosterState& s) {
    data.devices = device_views(s, own_id);
    data.bots = s.bots;
    data.chats.reserve(s.chats.size());
    for (const auto& chat : s.chats) data.chats.push_back(chat::ChatView{chat.meta, chat.unread_count, chat.usage});
    data.routines.reserve(s.routines.size());
    // Runs with the state lock held, so a binding of routine_view must work from the routine it is
    // given and not lock the state again.
    for (const auto& routine : s.routines) data.routines.push_back(app.views->routine_view(app, routine));
    data.auto_review = s.auto_review;
    app.credentials.with_lock([&](const credentials::Credentials& c) {
      data.providers = app.credentials_service->list_provider_statuses(c);
    });
  });
  data.models = model_views(*catalog);
  return roster::RosterChangedEvent{std::move(data)};
}

void publish_roster(App& app) {
  const auto key = load_account_key(app);
  if (!key) return;
  // Only each chat's header goes into the blob; unread counts and usage stay on this Device.
  roster::RosterBlob blob = app.state.with_lock([](const RosterState& s) {
    roster::RosterBlob copy;
    copy.bots = s.bots;
    copy.chats.reserve(s.chats.size());
    for (const auto& chat : s.chats) copy.chats.push_back(chat.meta);
    copy.routines = s.routines;
    copy.auto_review = s.auto_review;
    return copy;
  });
  blob.updated_at = app.clock.wall_seconds();
  Result<std::string> text = data_folder::finite_json(blob);
  // A roster that cannot be written as JSON or sealed ends here, before anything is queued.
  if (!text.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", text.error()}});
    return;
  }
  auto sealed = app.sealer->seal_envelope(*key, "roster", *text);
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_roster_text, {{"error", sealed.error()}});
    return;
  }
  queue_identity_blob(app, "roster", std::string("roster"), std::nullopt, std::move(*sealed));
}

}  // namespace zelto::app
