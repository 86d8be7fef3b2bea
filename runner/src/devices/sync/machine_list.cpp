/*
 * Fetches the machine list with one authorized GET and folds it into the shared roster state. The
 * reply is checked whole before the roster lock is taken; apply_listing then swaps the new picture
 * in and hands back an Applied, which decides on saving and announcing. Saving, held blobs and
 * store writes run afterwards on the blocking pool, outside that lock. The closing sweep of
 * running turns relies on the turn_machines set that apply_listing leaves behind, so it has to
 * come after it.
 */
#include "runner/src/devices/sync/machine_list.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/sync/machine_blob_application.hpp"
#include "runner/src/devices/sync/relay_presence.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/device_turns.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::sync {
namespace {

// One flag per Device in list order, so two results compare unequal both when a Device switches
// state and when the number of Devices changes.
std::vector<bool> online_states(const roster::RosterState& s) {
  std::vector<bool> states;
  states.reserve(s.devices.size());
  for (const roster::Device& device : s.devices) states.push_back(is_device_online(s, device.id));
  return states;
}

struct Applied {
  bool dropped_device = false;
  bool online_changed = false;
};

// The caller must hold the roster lock throughout. With Devices own, B and C and a list naming
// only own and B, C is dropped; the state vectors then have three and two entries, so
// online_changed is true as well.
Applied apply_listing(roster::RosterState& s, const roster::MachineListing& listing, const std::optional<std::string>& own_id) {
  // Taken before the clearing below, because the return value compares against it.
  const std::vector<bool> before = online_states(s);
  std::set<std::string> listed;
  s.machine_registered_at.clear();
  s.machine_box_keys.clear();
  s.online_machines.clear();
  for (const roster::MachineIn& machine : listing.machines) {
    // A Device a user unpaired is not one of this identity's, listed or not.
    if (roster::is_unpaired(s, machine.machine_pubkey)) continue;
    // From here on `listed` decides membership, so an unpaired machine counts as unlisted even
    // though the relay names it.
    listed.insert(machine.machine_pubkey);
    s.machine_registered_at[machine.machine_pubkey] = listing.local_time(machine.created_at);
    s.machine_box_keys[machine.machine_pubkey] = machine.box_pubkey;
    if (machine.online) s.online_machines.insert(machine.machine_pubkey);
  }
  for (const roster::MachineIn& machine : listing.machines) {
    if (!listed.contains(machine.machine_pubkey)) continue;
    s.device_seen[machine.machine_pubkey] = machine.last_seen;
    const auto device = std::find_if(s.devices.begin(), s.devices.end(),
                                     [&](const roster::Device& d) { return d.id == machine.machine_pubkey; });
    // Only an empty key is filled in; a key the Device already has is not replaced by the relay's.
    if (device != s.devices.end() && device->box_pubkey.empty()) device->box_pubkey = machine.box_pubkey;
  }
  // This Device stays even when the relay omits it. Without an own id, being listed is the only
  // way to stay.
  const auto kept = [&](const std::string& id) { return (own_id && id == *own_id) || listed.contains(id); };
  // A Device the relay stops listing comes back only by a machine blob it
  // makes later, not by one the relay held from before.
  std::vector<roster::Device> dropped;
  for (const roster::Device& device : s.devices) {
    if (!kept(device.id)) dropped.push_back(device);
  }
  // Noted from copies while the Devices are still in the list; the erase follows.
  roster::note_removed_devices(s, dropped, std::nullopt);
  const std::size_t removed = std::erase_if(s.devices, [&](const roster::Device& d) { return !kept(d.id); });
  // device_seen isn't cleared like the maps above, so entries of dropped Devices must be removed
  // here.
  if (removed > 0) std::erase_if(s.device_seen, [&](const auto& entry) { return !kept(entry.first); });
  s.turn_machines = s.online_machines;
  return Applied{removed > 0, online_states(s) != before};
}

}  // namespace

Task<relay::RelayStatus> list_relay_machines(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             HeldMachineBlobs* held) {
  relay::RelayCall call;
  call.url = relay + "/v1/machines";
  call.bearer = std::move(token);
  auto reply = co_await relay::send_relay_call(relay_link::relay_client(*app).client_state(), std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  const json::Value* members = reply->find("machines");
  // A missing member is read as a null value and so fails the same way as a malformed list.
  Result<std::vector<roster::MachineIn>> machines = roster::read_machine_list_value(members ? *members : json::Value());
  if (!machines.ok()) co_return relay::relay_error(std::string(machine_list_prefix) + machines.error().message());

  roster::MachineListing listing = roster::read_machine_listing(*reply, unix_whole_seconds(wall_time(app->clock)));
  listing.machines = std::move(*machines);
  const std::optional<std::string> own_id = identity::this_device_id(*app);
  const Applied applied = app->roster.state.with_lock([&](roster::RosterState& s) { return apply_listing(s, listing, own_id); });

  // A failed save is logged inside; memory holds the list either way.
  if (applied.dropped_device) co_await run_blocking([&] { (void)roster::save_state_unless_muted(*app); });
  if (held != nullptr) co_await run_blocking([&] { apply_held_machine_blobs(*app, *held); });
  const bool overdue_changed = co_await update_overdue_machines(app);
  if (applied.dropped_device || applied.online_changed || overdue_changed) {
    roster::announce_roster_changed(*app);
  }

  // Erases from memory under the lock and collects the ids, leaving the slower store writes until
  // it is released. With turns for B and C and only B in turn_machines, C is erased and `gone`
  // holds C.
  const std::vector<std::string> gone = app->roster.state.with_lock([](roster::RosterState& s) {
    std::vector<std::string> ids;
    for (auto it = s.device_turns.begin(); it != s.device_turns.end();) {
      if (s.turn_machines.contains(it->first)) {
        ++it;
        continue;
      }
      ids.push_back(it->first);
      it = s.device_turns.erase(it);
    }
    return ids;
  });
  if (!gone.empty()) roster::runner_views(*app).broadcast_running_turns(*app);
  for (const std::string& id : gone) {
    // Writing empty turns clears the stored ones. A failure is logged and the loop goes on to the
    // next id.
    if (Status deleted = co_await run_blocking([&] { return store::write_device_turn(app->store, id, {}); });
        !deleted.ok()) {
      log::error(sync_log_target, dropping_device_turns_text, {{"error", deleted.error()}});
    }
  }
  co_return std::monostate{};
}

}  // namespace zelto::sync
