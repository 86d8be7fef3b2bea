// The marks a Device keeps against a relay that lists old records again
// under new ids: which roster stamp it holds, and which chats it deleted
// and when. Called with the roster lock held.
#pragma once

#include <span>
#include <string>

#include "runner/src/state/local_store/roster_state.hpp"
#include "runner/src/state/records/message.hpp"

namespace zelto::app {

// A roster this Device publishes now is stamped with the clock's time, or
// just past the newest stamp it holds when the clock is behind that, so
// that the other Devices take it as newer even from a Device whose clock
// runs late. The stamp becomes the one held.
double take_roster_stamp(store::RosterState& state, double now);

// Whether a roster stamped `updated_at` is newer than the one held; one
// that is not (an equal stamp too) is a replay or a roll-back. With none
// held, any roster is newer.
bool is_newer_roster(const store::RosterState& state, double updated_at);

// Records that the chats were deleted here at `at` (of two times for one
// chat, the later stays) and keeps the newest store::max_deleted_chats
// deletions. A roster edit whose save fails puts the marks back with the
// rest of what it changed.
void remember_chat_deletions(store::RosterState& state, std::span<const std::string> chat_ids, double at);

// Whether the message belongs to a chat deleted here and was made no
// later than its deletion: a change that must not bring the chat back.
bool predates_chat_deletion(const store::RosterState& state, const chat::Message& message);

}  // namespace zelto::app
