// Event scripts of whole replies, for the ScriptedProvider.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/src/messages/assistant_event.hpp"

namespace zelto::testing {

struct ScriptedCall {
  std::string id;
  std::string name;
  std::string arguments_json = "{}";
};

// Start, one text part, Done(Stop).
std::vector<agent::AssistantEvent> text_reply(std::string_view text);
// Start, one text part if `text` is not empty, one part per call, then
// Done(`reason`, ToolUse by default).
std::vector<agent::AssistantEvent> tool_call_reply(std::vector<ScriptedCall> calls, std::string_view text = "",
                                                   agent::StopReason reason = agent::StopReason::ToolUse);
// Start, then Error with the text (no content).
std::vector<agent::AssistantEvent> error_reply(std::string_view error_text,
                                               agent::StreamErrorReason reason = agent::StreamErrorReason::Error);
// The same reply without its Start event.
std::vector<agent::AssistantEvent> without_start(std::vector<agent::AssistantEvent> events);

// An error text that is_retryable_error accepts.
inline constexpr std::string_view kRetryableErrorText = "503 Service Unavailable: overloaded";

}  // namespace zelto::testing
