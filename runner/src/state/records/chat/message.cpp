/*
 * Converts a message between its struct, JSON text and value trees. The functions all rest on the
 * one field table in the header, so a field added there reaches each form.
 */
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::chat {

void write_message_json(std::string& out, const Message& message) { json::append_json(out, message); }

std::string message_json(const Message& message) { return json::to_json(message); }

json::Value write_message_value(const Message& message) { return json::to_value(message); }

Result<Message> read_message_json(std::string_view text) { return json::from_json<Message>(text); }

Status append_message_json(std::vector<Message>& out, std::string_view text, json::Document& document) {
  return json::append_from_json(out, text, document);
}

Result<Message> read_message_value(const json::Value& value) { return json::from_value<Message>(value); }

// Unlike from_value above, from_content lets a position stand for a tag, so swapping the two
// changes which input reads.
Result<Message> read_message_content(const json::Value& content) { return json::from_content<Message>(content); }

Result<Message> read_message_content(const json::Node& content) { return json::from_content<Message>(content); }

}  // namespace zelto::chat
