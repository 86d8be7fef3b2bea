// The roster and sync bookkeeping under the App's `state` lock: what the
// store keeps, plus the presence that lives only in memory, as the relay's
// latest machine list gave it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "runner/src/state/store/roster_state.hpp"

namespace zelto::roster {

struct RosterState : store::RosterState {
  // Machine ids the relay's latest machine list reported online; emptied
  // when a sync connection ends.
  std::set<std::string> online_machines;
  // online_machines as the latest list left it, kept over the gap between
  // two connections: only these Devices have their running turns shown.
  std::set<std::string> turn_machines;
  // Every machine of the latest list -> when it registered with the relay,
  // whole seconds on this computer's clock.
  std::map<std::string, std::int64_t> machine_registered_at;
  // Every machine of the latest list -> its box key as the relay lists it:
  // the relay's word on which keys belong to the identity.
  std::map<std::string, std::string> machine_box_keys;
  // Machines registered at least 600 seconds ago that still have no Device
  // record, in id order.
  std::set<std::string> overdue_machines;
  // The sync socket's first catch-up of relay blobs is complete: Device
  // records that exist have arrived, so a machine without one is overdue.
  bool first_catch_up_done = false;

  friend bool operator==(const RosterState&, const RosterState&) = default;
};

}  // namespace zelto::roster
