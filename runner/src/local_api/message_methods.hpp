// The message methods: sending the user's message, the local path of an
// attached file, paging a transcript and searching chats and messages.
#pragma once

#include <memory>

#include "runner/src/identity_api/relay_machine_access.hpp"

namespace zelto::local_api {

class MethodRegistry;

// Registers chats.send, files.path, chats.messages and chats.search;
// files.path reaches the relay through `access`.
void add_message_methods(MethodRegistry& methods, std::shared_ptr<identity_api::RelayMachineAccess> access =
                                                      identity_api::sign_in_relay_machine_access());

}  // namespace zelto::local_api
