// What keeps a relay from rolling this Device back with records it holds
// from before: the stamp of the newest roster taken in (applied from
// another Device or published from here), the oldest machine blob stamp
// still taken from each Device, and the chats deleted here with the time
// of their deletion. Both live in tables of their own, which an
// older data folder gains empty when it is opened; empty means "nothing
// known", and the first roster after that is taken as before.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_state.hpp"

namespace zelto::store {

// Reads the marks into the state.
Status read_rollback_marks(sqlite::Connection& connection, RosterState& state);
// Makes both tables equal to the state's marks, writing only what changed.
Status write_rollback_marks(sqlite::Connection& connection, const RosterState& state);
// Raises the stored roster stamp to `stamp` on its own (a roster published
// from here), in one write transaction; a lower stamp changes nothing.
Status raise_roster_stamp(LocalStore& store, double stamp);
// The same for the machine blob stamp of a Device (this one's, as it
// publishes a blob).
Status raise_machine_stamp(LocalStore& store, std::string_view device_id, double stamp);

}  // namespace zelto::store
