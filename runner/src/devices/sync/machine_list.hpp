// The relay's list of the identity's machines, brought into the Runner's
// view of the other Devices: who is online, when each was last seen, when
// each registered (on this computer's clock), the box keys the relay holds,
// which Devices no longer exist, and whose running turns are still shown.
// Only a well-formed list changes anything: a reply that lost its
// `machines` (a proxy's empty answer, a bad element) must not drop every
// other Device.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/sync/held_machine_blobs.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view machine_list_prefix = "machine list: ";
inline constexpr std::string_view dropping_device_turns_text = "dropping another Device's turns";

// GET /v1/machines with the token, then, in one hold of the roster lock:
// replaces machine_registered_at, machine_box_keys, online_machines and
// turn_machines, sets device_seen per listed machine, gives Devices without
// a box key the listed one, and keeps only this Device and listed Devices.
// Saves the state when it dropped a Device, applies the session's held
// machine blobs of Devices the list now shows, updates the overdue machines,
// announces roster.changed when a Device went, the online states changed
// or the overdue set changed, and drops the running turns (memory and
// store) of Devices no longer online. A relay failure, or a reply whose
// `machines` is missing or does not read ("machine list: {reader's
// text}"), changes nothing.
Task<relay::RelayStatus> list_relay_machines(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             HeldMachineBlobs* held = nullptr);

}  // namespace zelto::sync
