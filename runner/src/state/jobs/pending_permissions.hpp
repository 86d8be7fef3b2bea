// The permission requests that wait for the user: by the message id of the
// card that asks (a permission card, or a command's run card), the chat it
// is in and the one-shot channel that carries the answer to the waiting
// tool call.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/src/base/async/oneshot.hpp"

namespace zelto::jobs {

// How a permission request ended; the order is the wire value of an answer.
enum class PermissionOutcome : std::uint8_t { allow, always, deny, expired, superseded };

struct PendingPermission {
  std::string chat_id;
  OneshotSender<PermissionOutcome> answer;
};

using PendingPermissions = std::map<std::string, PendingPermission>;

}  // namespace zelto::jobs
