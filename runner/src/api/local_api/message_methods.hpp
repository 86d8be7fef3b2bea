// The message methods: sending the user's message, the local path of an
// attached file, paging a transcript and searching chats and messages.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"

namespace zelto::local_api {

// chats.send, files.path, chats.search and chats.messages; files.path and
// chats.messages reach the relay through `access`, and chats.messages
// loads older history under `history_lock`, by default the App's, the lock
// every history load of the process shares.
std::vector<MethodEntry> message_methods(std::shared_ptr<relay::RelayMachineAccess> access =
                                             relay::sign_in_relay_machine_access(),
                                         std::optional<AsyncMutex> history_lock = std::nullopt);

}  // namespace zelto::local_api
