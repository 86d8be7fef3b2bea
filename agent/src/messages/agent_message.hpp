// The messages of an agent's conversation and the parts they are made of.
//
// Plain values: texts, image data and JSON live in shared immutable storage
// (SharedText, SharedJson), so copying a message copies no bytes and a copy
// can go to another task. Equality is deep: texts byte for byte, JSON by the
// JSON core's equality, costs as numbers (a NaN equals nothing), optionals
// equal when both are absent or both present and equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/src/messages/shared_json.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/messages/stop_reason.hpp"
#include "agent/src/messages/timestamp.hpp"
#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

struct TextPart {
  SharedText text;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};

struct ImagePart {
  SharedText data;       // the image bytes in standard Base64
  SharedText mime_type;  // such as "image/png"
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};

// Content of user and tool-result messages.
using ContentPart = std::variant<TextPart, ImagePart>;

struct ThinkingPart {
  SharedText thinking;  // the model's reasoning as streamed
  // An opaque token the provider returns with the reasoning and expects
  // back unchanged.
  std::optional<SharedText> signature;
  friend bool operator==(const ThinkingPart&, const ThinkingPart&) = default;
};

struct ToolCall {
  SharedText id;    // the provider's identifier of the call
  SharedText name;  // the tool's name
  // Always an object once the call is complete.
  SharedJson arguments = json::Value(json::Object{});
  // Set when the call came too large or too deep to run: the text its
  // result gives the model instead. Never stored; a call read back from a
  // store was already answered.
  std::optional<SharedText> refusal;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// A provider-side block (the use or result of a tool that runs at the
// provider), kept verbatim to be sent back to the same provider.
struct ServerBlockPart {
  SharedJson block;
  friend bool operator==(const ServerBlockPart&, const ServerBlockPart&) = default;
};

// Content of assistant messages; a part's position is its content index.
using AssistantPart = std::variant<TextPart, ThinkingPart, ToolCall, ServerBlockPart>;

struct UserMessage {
  std::vector<ContentPart> content;
  TimestampMs timestamp = 0;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};

struct AssistantMessage {
  std::vector<AssistantPart> content;  // in the order the model produced them
  SharedText provider;                 // the id of the provider of the reply
  SharedText model;                    // the id of the model
  Usage usage;
  StopReason stop_reason = StopReason::Stop;
  std::optional<SharedText> error_message;  // set when the reply failed or was cancelled
  TimestampMs timestamp = 0;                // when the reply began
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

struct ToolResultMessage {
  SharedText tool_call_id;  // the id of the ToolCall it answers
  SharedText tool_name;     // the name of that ToolCall
  std::vector<ContentPart> content;
  SharedJson details;  // null when the tool gave none
  bool is_error = false;
  TimestampMs timestamp = 0;
  friend bool operator==(const ToolResultMessage&, const ToolResultMessage&) = default;
};

// An application record that lives in the conversation without being a
// model turn; `kind` names it (see custom_kinds.hpp).
struct CustomMessage {
  SharedText kind;
  SharedJson data;
  TimestampMs timestamp = 0;
  friend bool operator==(const CustomMessage&, const CustomMessage&) = default;
};

// One entry of a conversation: user, assistant, tool result or custom, in
// that order.
using AgentMessage = std::variant<UserMessage, AssistantMessage, ToolResultMessage, CustomMessage>;

// The empty reply: no content, the ids copied, zero usage, Stop, no error,
// timestamp now.
AssistantMessage new_assistant_message(std::string_view provider, std::string_view model,
                                       const Clock& clock);

// The texts of every Text part, in order, with no separator.
std::string assistant_text(const AssistantMessage& message);

// A user message of one Text part, timestamp now.
UserMessage user_text_message(std::string_view text, const Clock& clock);

}  // namespace zelto::agent
