// A roster from another Device replaces this Device's bots, routines and
// auto-review settings whole, and its chat list: chats it no longer lists
// are dropped with everything stored for them, listed chats keep their
// unread count, usage and compactions. A chat deleted here stays deleted
// although the roster lists it, and the roster is published again without
// it, so that the Device that listed it drops it too. Only a roster stamped later than
// the one held (applied or published here) is applied: the relay may list
// an old one again under a new id, and it must not roll the roster back.
// Devices stamp their rosters past the newest they hold, so one whose
// clock runs behind still publishes rosters the others take.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"

#include "runner/src/state/records/roster/roster_blob.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view stale_roster_text = "refused a roster blob not newer than the roster held";
inline constexpr std::string_view forgetting_script_values_text = "forgetting deleted bots' script values";

// A save that fails for a reason of this Device puts the roster held back
// and gives the error, so the blob is fetched again; a roster refused as
// not newer is no error.
Status apply_roster_blob(app::App& app, roster::RosterBlob incoming);

}  // namespace zelto::sync
