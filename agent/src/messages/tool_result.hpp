// What one tool execution returns.
#pragma once

#include <optional>
#include <vector>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

struct ToolResult {
  std::vector<ContentPart> content;
  // Free-form data about the execution for the tool's caller; null by default.
  SharedJson details;
  // The machine-readable output of a tool that declares an output schema.
  std::optional<SharedJson> structured;
  bool is_error = false;
  // Asks the loop to stop after this batch of tool calls.
  bool terminate = false;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace zelto::agent
