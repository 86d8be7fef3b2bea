// The reply of a chat-completions request: each streamed chunk becomes
// assistant events; usage and finish reason are kept until the body ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/providers/provider_request.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {

inline constexpr std::string_view kOpenAiCompatLogTarget = "zelto_agent::providers::openai_compat";

struct ChatStreamState {
  std::optional<std::size_t> text_block;
  std::optional<std::size_t> thinking_block;
  Usage usage;
  // Content indexes of the tool calls, in the order of their first fragment.
  std::vector<std::size_t> open_tool_calls;
  // The API's tool-call index to the call's content index.
  std::map<std::uint64_t, std::size_t> tool_call_index;
  std::size_t next_index = 0;
  std::optional<StopReason> stop_reason;
};

// Handles one decoded chunk, appending its events to `out`: an "error"
// member (null included) fails the reply at once with its message or
// "Provider error"; else, in order, usage, thinking text, answer text, tool
// calls and finish reason.
ParseStep parse_chat_chunk(ChatStreamState& state, const json::Value& chunk, std::vector<AssistantEvent>& out);

// Once, when the body ended: ends the open text, then thinking block, then
// every tool call in order, prices the usage with the catalog model (zero
// cost without one) and adds Done with the last finish reason (Stop when
// none was read).
void finish_chat_stream(ChatStreamState& state, const models::RawModel* model, std::vector<AssistantEvent>& out);

// The usage a chunk reports, replacing any earlier one. Cache read:
// "prompt_cache_hit_tokens", else "prompt_tokens_details"."cached_tokens",
// else 0; input: "prompt_tokens" less the cache read, at least 0; output:
// "completion_tokens"; reasoning: "completion_tokens_details".
// "reasoning_tokens" when reported; total: "total_tokens", else the sum of
// the four counts. Only non-negative integers count.
Usage read_chat_usage(const json::Value& usage);

// The StreamParser of chat completions: "[DONE]" (white space around it
// allowed) is skipped and ends nothing; other data goes through the
// repairing parse, and what still does not parse is logged at debug level
// as "unparsed sse chunk" and skipped. Event names are ignored.
std::unique_ptr<StreamParser> new_chat_parser(std::shared_ptr<const models::RawModel> model);

}  // namespace zelto::agent
