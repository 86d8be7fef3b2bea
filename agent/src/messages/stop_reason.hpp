// Why a reply ended. The order is part of the contract: a reason greater
// than ToolUse marks a failed reply.
#pragma once

#include <cstdint>

namespace zelto::agent {

enum class StopReason : std::uint8_t {
  Stop = 0,     // the model ended the reply normally
  Length = 1,   // the reply hit the output-token limit
  ToolUse = 2,  // the reply ends with tool calls to run
  Error = 3,    // the request or stream failed; error_message says why
  Aborted = 4,  // the request was cancelled; error_message says so
};

constexpr bool is_failed(StopReason reason) { return reason > StopReason::ToolUse; }

}  // namespace zelto::agent
