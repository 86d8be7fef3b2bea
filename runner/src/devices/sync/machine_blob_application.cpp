#include "runner/src/devices/sync/machine_blob_application.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/devices/sync/bad_blob_log.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::sync {
namespace {

std::map<std::string, std::string> listed_box_keys(app::App& app) {
  return roster::room(app).state.with_lock([](const roster::RosterState& s) { return s.machine_box_keys; });
}

void refuse(app::App& app, const roster::MachineBlob& blob) {
  warn_bad_blob(app, machine_blob_mismatch_text, {{"device", blob.device.id}});
}

// True, logged, for a blob older than what this Device holds of it.
bool is_stale(app::App& app, const roster::Device& device) {
  std::optional<double> held;
  roster::room(app).state.with_lock([&](const roster::RosterState& s) {
    if (roster::is_stale_machine_blob(s, device)) held = s.machine_stamps.at(device.id);
  });
  if (!held) return false;
  warn_bad_blob(app, stale_machine_blob_text,
            {{"device", device.id}, {"updated_at", device.updated_at}, {"held", *held}});
  return true;
}

// True for a Device a user unpaired; the first refusal of it is logged.
bool is_unpaired(app::App& app, const std::string& device_id) {
  const bool unpaired = roster::room(app).state.with_lock([&](const roster::RosterState& s) {
    return roster::is_unpaired(s, device_id);
  });
  if (!unpaired) return false;
  const bool first = relay_link::room(app).refused_unpaired.with_lock([&](std::set<std::string>& warned) {
    return warned.insert(device_id).second;
  });
  if (first) log::warn(sync_log_target, unpaired_machine_blob_text, {{"device", device_id}});
  return true;
}

// The blob of a Device the latest list shows with its box key. A save that
// fails puts the Device list back and gives the error, so that the blob
// is fetched again.
Status take_in(app::App& app, roster::MachineBlob blob) {
  const roster::Device device = blob.device;
  if (is_unpaired(app, device.id) || is_stale(app, device)) return ok_status();
  roster::apply_device_turns(app, device.id, std::move(blob.turns));
  {
    roster::RosterEdit edit(app);
    const bool changed = roster::room(app).state.with_lock([&](roster::RosterState& s) {
      roster::note_machine_blob(s, device);
      if (roster::contains_same_device(s.devices, device)) return false;
      return roster::upsert_device(s.devices, device);
    });
    if (!changed) return ok_status();
    ZELTO_TRY_STATUS(edit.save());
  }
  roster::announce_roster_changed(app);
  return ok_status();
}

// The blob of a Device the list shows: taken in with the listed box key,
// refused with another.
Status apply_listed(app::App& app, const std::string& listed_box_key, roster::MachineBlob blob) {
  if (listed_box_key != blob.device.box_pubkey) {
    refuse(app, blob);
    return ok_status();
  }
  return take_in(app, std::move(blob));
}

}  // namespace

Status apply_machine_blob(app::App& app, HeldMachineBlobs& held, roster::MachineBlob blob) {
  const std::optional<std::string> own_id = identity::this_device_id(app);
  if (own_id && blob.device.id == *own_id) return ok_status();
  if (is_unpaired(app, blob.device.id)) return ok_status();
  if (is_stale(app, blob.device)) return ok_status();
  const std::map<std::string, std::string> listed = listed_box_keys(app);
  const auto found = listed.find(blob.device.id);
  if (found != listed.end()) return apply_listed(app, found->second, std::move(blob));
  held.hold(std::move(blob));
  relay_link::room(app).machines_changed.store(true);
  return ok_status();
}

void apply_held_machine_blobs(app::App& app, HeldMachineBlobs& held) {
  const std::map<std::string, std::string> listed = listed_box_keys(app);
  for (roster::MachineBlob& blob : held.take_listed(listed)) {
    const std::string box_key = listed.at(blob.device.id);
    // One that cannot be stored now comes again with its Device's next blob.
    (void)apply_listed(app, box_key, std::move(blob));
  }
}

}  // namespace zelto::sync
