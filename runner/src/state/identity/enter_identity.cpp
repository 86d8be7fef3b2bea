#include "runner/src/state/identity/enter_identity.hpp"

#include "runner/src/state/app/identity_state.hpp"
#include "runner/src/state/app/roster_changes.hpp"
#include "runner/src/state/app/roster_helpers.hpp"
#include "runner/src/state/app/status_snapshot.hpp"

namespace zelto::identity {

Status empty_roster_and_store(app::App& app) {
  app.state.with_lock([](app::RosterState& state) { state = app::RosterState{}; });
  return store::clear_local_store(app.store);
}

Status enter_this_device(app::App& app) {
  app::RosterEdit edit(app);
  if (std::optional<roster::Device> device = app::this_device(app)) {
    app.state.with_lock([&](app::RosterState& state) { app::upsert_device(state.devices, *device); });
  }
  return edit.save();
}

void announce_identity(app::App& app) {
  app::broadcast_event(app, roster::IdentityChangedEvent{chat::IdentityChangedData{true}});
  app::broadcast_event(app, roster::SnapshotEvent{app::status_snapshot(app)});
}

}  // namespace zelto::identity
