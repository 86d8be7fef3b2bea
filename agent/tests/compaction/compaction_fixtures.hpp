// Small message builders for the compaction tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "base/tests/support/json_text.hpp"

namespace zelto::testing::compaction {

using namespace zelto::agent;

// A text whose estimate is `tokens` (4 bytes each).
inline std::string text_of_tokens(std::uint64_t tokens, char fill = 'x') { return std::string(tokens * 4, fill); }

// Puts the whole text in one text part. The timestamp defaults to 0, so a test passes `at` only
// where the order in time matters.
inline AgentMessage user(std::string_view text, TimestampMs at = 0) {
  return UserMessage{{TextPart{SharedText(text)}}, at};
}

inline AgentMessage user_parts(std::vector<ContentPart> parts, TimestampMs at = 0) {
  return UserMessage{std::move(parts), at};
}

inline ImagePart image() { return ImagePart{SharedText("iVBORw0KGgo="), SharedText("image/png")}; }

// The other two assistant builders end here, so a changed default reaches them too. The default
// usage is all zero, which the context estimate skips, so such a reply is weighed by its content.
inline AgentMessage assistant_parts(std::vector<AssistantPart> parts, TimestampMs at = 0, Usage usage = {},
                                    StopReason stop = StopReason::Stop) {
  AssistantMessage message;
  message.content = std::move(parts);
  message.usage = usage;
  message.stop_reason = stop;
  message.timestamp = at;
  return message;
}

inline AgentMessage assistant(std::string_view text, TimestampMs at = 0, Usage usage = {},
                              StopReason stop = StopReason::Stop) {
  return assistant_parts({TextPart{SharedText(text)}}, at, usage, stop);
}

// The default id equals the fixed `tool_call_id` in tool_result, so a call and its result pair up
// by themselves. Several calls in one list share that id unless the test passes others.
inline ToolCall call(std::string_view name, std::string_view arguments_json, std::string_view id = "call-1") {
  return ToolCall{SharedText(id), SharedText(name), json_value(arguments_json)};
}

// Stops with ToolUse instead of Stop, as a reply does when it waits for a tool result.
inline AgentMessage assistant_call(std::string_view name, std::string_view arguments_json, TimestampMs at = 0) {
  return assistant_parts({call(name, arguments_json)}, at, {}, StopReason::ToolUse);
}

inline AgentMessage tool_result(std::string_view name, std::string_view text, bool is_error = false,
                                TimestampMs at = 0) {
  ToolResultMessage message;
  message.tool_call_id = "call-1";
  message.tool_name = name;
  message.content = {TextPart{SharedText(text)}};
  message.is_error = is_error;
  message.timestamp = at;
  return message;
}

inline AgentMessage custom(std::string_view kind, std::string_view data_json, TimestampMs at = 0) {
  return CustomMessage{SharedText(kind), json_value(data_json), at};
}

// A compaction entry is a custom message of the kind `compaction_kind`. Its data goes through
// compaction_data_to_json, so the fixture does not spell out the JSON layout itself.
inline AgentMessage compaction(std::string_view summary, std::uint64_t tokens_before = 0, TimestampMs at = 0) {
  return CustomMessage{SharedText(compaction_kind), compaction_data_to_json({std::string(summary), tokens_before}), at};
}

// The total is stored as given and not summed from the four counts, so a test can make them
// disagree: usage_total(0, 100, 100, 50, 50) has a zero total and counts that add up to 300.
inline Usage usage_total(std::uint64_t total, std::uint64_t input = 0, std::uint64_t output = 0,
                         std::uint64_t cache_read = 0, std::uint64_t cache_write = 0) {
  Usage usage;
  usage.total_tokens = total;
  usage.input = input;
  usage.output = output;
  usage.cache_read = cache_read;
  usage.cache_write = cache_write;
  return usage;
}

}  // namespace zelto::testing::compaction
