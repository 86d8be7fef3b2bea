#include "runner/src/state/identity/enter_identity.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"

namespace zelto::identity {

Status empty_roster_and_store(app::App& app) {
  app.roster.state.with_lock([](roster::RosterState& state) { state = roster::RosterState{}; });
  return store::clear_local_store(app.store);
}

Status enter_this_device(app::App& app) {
  roster::RosterEdit edit(app);
  if (std::optional<roster::Device> device = identity::this_device(app)) {
    app.roster.state.with_lock([&](roster::RosterState& state) { roster::upsert_device(state.devices, *device); });
  }
  return edit.save();
}

void announce_identity(app::App& app) {
  roster::broadcast_event(app, roster::IdentityChangedEvent{chat::IdentityChangedData{true}});
  roster::broadcast_event(app, roster::SnapshotEvent{roster::status_snapshot(app)});
}

}  // namespace zelto::identity
