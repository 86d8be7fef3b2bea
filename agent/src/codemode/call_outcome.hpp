// What one call of a script gives it back: its promise resolved with JSON,
// rejected with a message, or the run blocked; and a tool's outcome mapped
// onto that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/src/tool/tool.hpp"

namespace zelto::codemode {

// What a call task gives the loop.
struct CallOutcome {
  enum class Kind : std::uint8_t { resolved, rejected, blocked };
  Kind kind = Kind::resolved;
  std::optional<std::string> payload;  // JSON when resolved, the message when rejected, the text when blocked
  bool terminate = false;              // blocked only

  static CallOutcome resolved(std::optional<std::string> json) { return {Kind::resolved, std::move(json), false}; }
  static CallOutcome rejected(std::string message) { return {Kind::rejected, std::move(message), false}; }
  friend bool operator==(const CallOutcome&, const CallOutcome&) = default;
};

CallOutcome result_for_script(const agent::Tool& tool, const agent::ToolCallOutcome& outcome);
// The text parts joined with "\n".
std::string result_text(const agent::ToolResult& result);

}  // namespace zelto::codemode
