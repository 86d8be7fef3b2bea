// How far a chat message has come, tagged by `kind`: "thinking",
// "streaming", "complete", or "failed" with the error's text in `error`.
//
// The records enforce no order. The Runner stores a bot's reply "streaming"
// while its text arrives, then "complete" or "failed"; it never writes
// "thinking", but a message read in that state is written back the same.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct ThinkingState {
  friend bool operator==(const ThinkingState&, const ThinkingState&) = default;
};
struct StreamingState {
  friend bool operator==(const StreamingState&, const StreamingState&) = default;
};
struct CompleteState {
  friend bool operator==(const CompleteState&, const CompleteState&) = default;
};
struct FailedState {
  std::string error;  // may be empty, never missing
  friend bool operator==(const FailedState&, const FailedState&) = default;
};

// Alternatives in tag order: positions 0 to 3.
using MessageState = std::variant<ThinkingState, StreamingState, CompleteState, FailedState>;

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::FailedState> = record("Failed", field("error", &chat::FailedState::error));
template <>
inline constexpr auto fields<chat::MessageState> = tagged<chat::MessageState>("MessageState", "kind",
    alternative("thinking", "Thinking"),
    alternative("streaming", "Streaming"),
    alternative("complete", "Complete"),
    alternative("failed", "Failed"));
}  // namespace zelto::json

namespace zelto::chat {

// The tag: "thinking", "streaming", "complete" or "failed".
std::string_view message_state_kind(const MessageState& state);
inline bool is_complete(const MessageState& state) { return std::holds_alternative<CompleteState>(state); }

// `kind` first, then a failed state's `error`.
void write_message_state_json(std::string& out, const MessageState& state);
json::Value message_state_to_value(const MessageState& state);

Result<MessageState> read_message_state_json(std::string_view text);
Result<MessageState> read_message_state_value(const json::Value& value);
// Buffered content also takes the tag as a position (2 is complete).
Result<MessageState> read_message_state_content(const json::Value& content);
Result<MessageState> read_message_state_content(const json::Node& content);

}  // namespace zelto::chat
