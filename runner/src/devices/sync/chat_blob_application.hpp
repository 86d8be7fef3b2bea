// A chat change from another Device: a message stored or updated, a
// message removed, a chat read. A message of a chat this Device does not
// know yet brings a bare group chat with it, unless this Device deleted
// that chat or a roster dropped it, whenever the message was made: a
// deletion stands on every Device. A user's message new here reaches
// the turn running in its chat. A message change no newer than what this
// Device holds of the message (its copy, or its removal here) is refused,
// logged, and passes; so is a removal older than the copy held.
#pragma once

#include <span>

#include "runner/src/devices/sync/applied_run.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view placeholder_chat_title = "Chat";
inline constexpr std::string_view change_of_deleted_chat_text = "refused a chat change made before its chat was deleted here";
inline constexpr std::string_view change_after_chat_deletion_text =
    "refused a change of a chat deleted here: the deletion stands";
inline constexpr std::string_view older_message_change_text =
    "refused a message change older than the copy held or than its removal here";
inline constexpr std::string_view older_message_removal_text = "refused a message removal older than the copy held";

// A change that did not reach the store is returned.
Status apply_chat_blob(app::App& app, const chat::ChatBlob& blob);
// The blobs in order, as apply_chat_blob one by one would; each run of
// upserts is stored in one transaction. The first change that does not
// reach the store ends the run.
AppliedRun apply_chat_blobs(app::App& app, std::span<const chat::ChatBlob> blobs);

}  // namespace zelto::sync
