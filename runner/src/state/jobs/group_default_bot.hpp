// Which bot answers in a group chat when nobody is named.
#pragma once

#include <optional>
#include <string>

#include "runner/src/state/records/chat/chat_meta.hpp"

namespace zelto::jobs {

// A group's chosen bot while it is a member, else its first bot; nothing
// for a group without bots and for every chat that is not a group.
std::optional<std::string> group_chat_default_bot(const chat::ChatMeta& chat);

}  // namespace zelto::jobs
