// Other Devices' running turns as they last reported them, one row per
// Device; load_local_store reads them back into RosterState::device_turns.
#pragma once

#include <span>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::store {

// Replaces the Device's row with its turns as one compact JSON array; an
// empty list deletes the row (no error when there is none). A list holding
// a non-finite number is refused before the store is touched.
Status write_device_turn(LocalStore& store, std::string_view device_id, std::span<const roster::LiveTurn> turns);

}  // namespace zelto::store
