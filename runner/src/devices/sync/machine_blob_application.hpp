// Another Device's own record and its running turns, as its machine blob
// tells them. The relay's machine list is the word on which machines
// belong to the identity: a Device is taken in only while the latest list
// shows its id with the same box key. A Device the list does not show yet
// is held (its newest blob) until a later list shows it; one listed with
// another box key is refused.
#pragma once

#include <string_view>

#include "runner/src/devices/sync/held_machine_blobs.hpp"
#include "runner/src/state/records/machine_blob.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view machine_blob_mismatch_text = "machine blob does not match the relay's machine list";

// This Device's own blob is ignored. A blob held sets the App's
// machines_changed, so that the machine list is fetched again.
void apply_machine_blob(app::App& app, HeldMachineBlobs& held, roster::MachineBlob blob);

// After a machine list: applies the held blobs the list now shows, drops
// those it lists with another box key, keeps the rest.
void apply_held_machine_blobs(app::App& app, HeldMachineBlobs& held);

}  // namespace zelto::sync
