/*
 * Holds the shared steps that clear old state, add this Device to the roster and tell listeners.
 * They belong in that order: emptying after entering would remove the Device again, and the
 * snapshot should show the finished roster.
 */
#include "runner/src/state/identity/enter_identity.hpp"

#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::identity {

Status empty_roster_and_store(app::App& app) {
  roster::room(app).state.with_lock([](roster::RosterState& state) { state = roster::RosterState{}; });
  // An error here returns before the passing blobs are dropped, with the roster already empty.
  ZELTO_TRY_STATUS(store::clear_local_store(app::store(app)));
  relay_link::drop_passing_blobs(app);
  return {};
}

Status enter_this_device(app::App& app) {
  // The edit is opened before the roster changes and saved after the lock is released. Without a
  // Device record nothing is added, but the save still runs.
  roster::RosterEdit edit(app);
  if (std::optional<roster::Device> device = identity::this_device(app)) {
    roster::room(app).state.with_lock([&](roster::RosterState& state) { roster::upsert_device(state.devices, *device); });
  }
  return edit.save();
}

void announce_identity(app::App& app) {
  roster::broadcast_event(app, roster::IdentityChangedEvent{chat::IdentityChangedData{true}});
  roster::broadcast_event(app, roster::SnapshotEvent{roster::status_snapshot(app)});
}

}  // namespace zelto::identity
