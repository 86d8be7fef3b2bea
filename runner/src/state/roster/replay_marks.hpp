// The marks a Device keeps against a relay that lists old records again
// under new ids: which roster stamp it holds, which machine blob stamps,
// and which chats it deleted and when. Called with the roster lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runner/src/state/store/roster_state.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::roster {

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

// When the chat was deleted here (or dropped by a roster), if it was. A
// deletion stands: nothing brings a deleted chat back, so that a chat
// deleted while another Device still wrote to it ends deleted on both.
std::optional<double> chat_deleted_at(const store::RosterState& state, std::string_view chat_id);

// Whether a machine blob with this Device record is older than one taken
// in from it, or made no later than its removal here: a replay that must
// not bring back what the Device was, or the Device itself.
bool is_stale_machine_blob(const store::RosterState& state, const roster::Device& device);
// The stamp (whole seconds) of the machine blob this Device publishes now:
// the clock's, or the last one it published when the clock is behind
// that, which the other Devices still take (a blob of the same second
// counts), so a clock stepped back does not make its blobs look like
// replays. The stamp becomes the one held for this Device.
std::int64_t take_machine_blob_stamp(store::RosterState& state, const std::string& own_id, std::int64_t now);
// Records the stamp of a machine blob taken in. Of the store::max_machine_stamps
// kept, the oldest go first.
void note_machine_blob(store::RosterState& state, const roster::Device& device);
// Records that the Devices were removed here. With `now` (the whole seconds
// of a removal this Device's user asked for) only a machine blob stamped
// later than both it and the record takes one back in; without (the relay
// stopped listing it) only one later than the newest blob taken from it,
// when one was.
void note_removed_devices(store::RosterState& state, std::span<const roster::Device> devices,
                          std::optional<std::int64_t> now);
// Records that a user unpaired the Devices at `at` (of two times, the
// earlier stays) and keeps the newest store::max_unpaired_devices.
void note_unpaired_devices(store::RosterState& state, std::span<const std::string> ids, double at);
bool is_unpaired(const store::RosterState& state, const std::string& device_id);

}  // namespace zelto::roster
