// The chat methods: creating, renaming, pinning, editing the bots of,
// deleting and marking read the chats of this Runner's roster.
#pragma once

#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::local_api {

// chats.create, chats.dm, chats.delete, chats.rename, chats.pin,
// chats.add_bot, chats.remove_bot, chats.set_owner and chats.mark_read.
std::vector<MethodEntry> chat_methods();

}  // namespace zelto::local_api
