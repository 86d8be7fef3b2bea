// The roster and sync bookkeeping under the App's `state` lock: what the
// store keeps, plus the presence sets that live only in memory.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "runner/src/local_store/roster_state.hpp"

namespace zelto::app {

struct RosterState : store::RosterState {
  // Machine ids the relay's machine list reported online during the current
  // sync connection; emptied when a new one starts.
  std::set<std::string> online_machines;
  // Machine ids the relay lists for this identity.
  std::set<std::string> relay_machines;
  // Another Device's id -> when its running turns were last refreshed
  // (whole seconds since 1970).
  std::map<std::string, std::int64_t> turn_refresh_times;

  friend bool operator==(const RosterState&, const RosterState&) = default;
};

}  // namespace zelto::app
