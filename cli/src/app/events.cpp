/*
 * Passes events on to clients and writes the roster to the store, both subject to the App's mute
 * flag.
 */
#include "cli/src/app/events.hpp"

#include "agent/src/base/log.hpp"
#include "cli/src/local_store/roster_tables.hpp"

namespace zelto::app {

void broadcast_event(App& app, roster::Event event) {
  if (app.muted.load() && roster::is_dropped_while_muted(roster::event_name(event))) return;
  app.events.send(std::move(event));
}

void save_state(App& app) {
  // Copying under the lock and writing after it keeps the database write from holding up other
  // users of the state.
  const store::RosterState copy = app.state.with_lock([](const RosterState& s) { return store::RosterState(s); });
  if (Status saved = store::save_roster_tables(app.store, copy); !saved.ok()) {
    log::error("zelto::app", saving_state_text, {{"error", saved.error()}});
  }
}

void save_state_unless_muted(App& app) {
  if (!app.muted.load()) save_state(app);
}

}  // namespace zelto::app
