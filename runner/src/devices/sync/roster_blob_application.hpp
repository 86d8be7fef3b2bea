// A roster from another Device replaces this Device's bots, routines and
// auto-review settings whole, and its chat list: chats it no longer lists
// are dropped with everything stored for them, listed chats keep their
// unread count, usage and compactions. The roster applied last wins; its
// time stamp is not compared, since a Device whose clock runs behind would
// otherwise lose its changes.
#pragma once

#include <string_view>

#include "runner/src/state/records/roster_blob.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view saving_synced_roster_text = "saving synced roster";
inline constexpr std::string_view forgetting_script_values_text = "forgetting deleted bots' script values";

void apply_roster_blob(app::App& app, roster::RosterBlob incoming);

}  // namespace zelto::sync
