// The chat methods: creating, renaming, pinning, editing the bots of,
// deleting and marking read the chats of this Runner's roster.
#pragma once

namespace zelto::local_api {

class MethodRegistry;

// Registers chats.create, chats.dm, chats.rename, chats.pin, chats.add_bot,
// chats.remove_bot, chats.set_owner, chats.delete and chats.mark_read.
void add_chat_methods(MethodRegistry& methods);

}  // namespace zelto::local_api
