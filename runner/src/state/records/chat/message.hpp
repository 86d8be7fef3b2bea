// One entry of a chat's transcript: who wrote it, what it holds, how far it
// has come and when. Stored as one compact JSON row, synced inside chat
// operations, given to local clients as JSON values and handed to a running
// turn as a steering message; every change goes through these forms as the
// whole message.
//
// Nothing here logs: bodies may hold commands, outputs and arguments with
// secrets in them, so callers log message and chat ids, never message JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/author.hpp"
#include "runner/src/state/records/chat/body.hpp"
#include "runner/src/state/records/chat/message_state.hpp"

namespace zelto::chat {

struct Message {
  std::string id;  // "msg-" and a version-4 UUID for messages a Runner makes
  std::string chat_id;
  Author author;
  Body body;
  MessageState state;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;
  // When a running turn took the message in as a steering message; set once.
  // The transcript sorts by it where present, else by `created_at`.
  std::optional<double> promoted_at;

  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::Message> = record("Message",
    field("id", &chat::Message::id),
    field("chat_id", &chat::Message::chat_id),
    field("author", &chat::Message::author),
    field("body", &chat::Message::body),
    field("state", &chat::Message::state),
    field("created_at", &chat::Message::created_at),
    field("promoted_at", &chat::Message::promoted_at, omit_when_absent));
}  // namespace zelto::json

namespace zelto::chat {

// The time the store sorts by: `promoted_at` when present, else `created_at`.
inline double sort_time(const Message& message) { return message.promoted_at.value_or(message.created_at); }

// Compact text, members in declaration order (the store's `message_json`).
void write_message_json(std::string& out, const Message& message);
std::string message_json(const Message& message);
// A value tree: printed, its members come in name order.
json::Value write_message_value(const Message& message);

// An object, or an array of six or seven members (the seventh is
// `promoted_at`). The mode is the caller's: only a reader that buffered an
// enclosing record (a chat operation) reads its message as content, where a
// position may stand for a tag.
Result<Message> read_message_json(std::string_view text);
// The same onto the end of `out`, built in place; after a fault `out` is as
// it was. `document` holds the parse and keeps its storage for the next text
// of a loop.
Status append_message_json(std::vector<Message>& out, std::string_view text, json::Document& document);
Result<Message> read_message_value(const json::Value& value);
Result<Message> read_message_content(const json::Value& content);
Result<Message> read_message_content(const json::Node& content);

}  // namespace zelto::chat
