// The message methods: sending the user's message, the local path of an
// attached file, paging a transcript and searching chats and messages.
#pragma once

namespace zelto::local_api {

class MethodRegistry;

// Registers chats.send, files.path, chats.messages and chats.search.
void add_message_methods(MethodRegistry& methods);

}  // namespace zelto::local_api
