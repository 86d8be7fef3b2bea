// Another Device's own record and its running turns, as its machine blob
// tells them. The relay's machine list is the word on which machines
// belong to the identity: a Device is taken in only while the latest list
// shows its id with the same box key. A Device the list does not show yet
// is held (its newest blob) until a later list shows it; one listed with
// another box key is refused.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/devices/sync/held_machine_blobs.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view machine_blob_mismatch_text = "machine blob does not match the relay's machine list";
inline constexpr std::string_view unpaired_machine_blob_text = "refused a machine blob of a Device unpaired here";
inline constexpr std::string_view stale_machine_blob_text = "refused a machine blob older than the one held or than its removal";

// This Device's own blob is ignored, and so is (logged) one older than a
// blob taken from its Device or made before that Device was removed here:
// the relay listing it again under a new id must not roll the Device back
// or bring it back. A blob held sets the App's machines_changed, so that
// the machine list is fetched again. A Device record the store cannot save
// is taken back out and the error returned.
Status apply_machine_blob(app::App& app, HeldMachineBlobs& held, roster::MachineBlob blob);

// After a machine list: applies the held blobs the list now shows, drops
// those it lists with another box key, keeps the rest.
void apply_held_machine_blobs(app::App& app, HeldMachineBlobs& held);

}  // namespace zelto::sync
