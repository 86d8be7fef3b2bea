// The reply of the Messages API: its server-sent events become assistant
// events, with usage and stop reason kept until the body ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/json/value.hpp"
#include "agent/src/messages/assistant_event.hpp"
#include "agent/src/providers/provider_request.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::agent {

inline constexpr std::string_view kAnthropicLogTarget = "zelto_agent::providers::anthropic";
inline constexpr std::string_view kRefusedText = "The model refused to complete the request";
inline constexpr std::string_view kFallbackText = "Anthropic performed an unsupported mid-output model fallback";
inline constexpr std::string_view kEndedBeforeStopText = "Anthropic stream ended before message_stop";
inline constexpr std::string_view kEndedWithoutReasonText = "Anthropic stream ended without a stop reason";

struct AnthropicStreamState {
  struct OpenBlock {
    enum class Kind : std::uint8_t { text, thinking, tool_use, server_tool_use, raw };
    std::size_t content_index = 0;
    Kind kind = Kind::text;
    // A server tool use: its id, name and the input text gathered so far.
    std::string id;
    std::string name;
    std::string input;
    // A raw block as it started.
    json::Value block;
  };
  struct ServerToolUse {
    std::string name;
    std::string detail;
  };
  // What message_delta reported last: nothing, a stop reason, or an error.
  using Outcome = std::variant<std::monostate, StopReason, std::string>;

  std::size_t next_content_index = 0;
  // By the API's block index (0 when absent or not an unsigned integer).
  std::map<std::uint64_t, OpenBlock> open_blocks;
  // Filled when a server tool use stops, taken when its result stops.
  std::map<std::string, ServerToolUse, std::less<>> server_tool_uses;
  Usage usage;
  Outcome outcome;
  bool stopped = false;
};

// Zero usage, no outcome, no blocks.
AnthropicStreamState new_anthropic_stream_state();

// Handles one event: `type` is the data's own string "type", else the SSE
// event name. Appends the events it gives to `out`; answers stop after
// message_stop and fail for an `error` event or a fallback after content.
ParseStep parse_anthropic_events(AnthropicStreamState& state, std::string_view type, const json::Value& data,
                                 std::vector<AssistantEvent>& out);

// Once, when reading ended without failure: ends the open text, thinking
// and tool-call blocks in index order, prices the usage with the catalog
// model (zero cost without one) and adds Done or Error.
void finish_anthropic_stream(AnthropicStreamState& state, const models::RawModel* model, std::vector<AssistantEvent>& out);

// Copies input_tokens, output_tokens, cache_read_input_tokens,
// cache_creation_input_tokens and output_tokens_details.thinking_tokens when
// present as unsigned integers; then total = input + output + cache read +
// cache write.
void update_usage(Usage& usage, const json::Value& report);

// The one-line detail of a server tool's input: a web search's trimmed
// query, a web fetch's trimmed URL, else the input's compact JSON ("" for {}).
std::string describe_server_tool_use(std::string_view name, const json::Value& input);

// The one-line summary of its result block ("Searched the web for “{}”",
// "Web search failed: max uses exceeded", "Read {url}", …).
std::string describe_server_tool_result(std::string_view name, std::string_view detail, const json::Value& block);

// The StreamParser of the Messages API: parses each event's data with the
// repairing parse (data that does not parse is logged at debug level as
// "unparsed sse chunk" and skipped) and hands it on.
std::unique_ptr<StreamParser> new_anthropic_parser(std::shared_ptr<const models::RawModel> model);

}  // namespace zelto::agent
