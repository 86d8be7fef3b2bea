/*
 * Names, writes and reads a message's state through the shared JSON code, with the tag table in
 * the header as the one source of the `kind` words.
 */
#include "runner/src/state/records/chat/message_state.hpp"

namespace zelto::chat {

std::string_view message_state_kind(const MessageState& state) {
  // The variant's index picks the tag, so both lists must keep the same order: a CompleteState has
  // index 2 and gives "complete".
  return json::fields<MessageState>.tags[state.index()];
}

void write_message_state_json(std::string& out, const MessageState& state) { json::append_json(out, state); }

json::Value message_state_to_value(const MessageState& state) { return json::to_value(state); }

Result<MessageState> read_message_state_json(std::string_view text) { return json::from_json<MessageState>(text); }

Result<MessageState> read_message_state_value(const json::Value& value) {
  return json::from_value<MessageState>(value);
}

Result<MessageState> read_message_state_content(const json::Value& content) {
  return json::from_content<MessageState>(content);
}

Result<MessageState> read_message_state_content(const json::Node& content) {
  return json::from_content<MessageState>(content);
}

}  // namespace zelto::chat
