/*
 * Reads and writes attachment records as JSON by forwarding to the generic json templates, which
 * take the members from the record's `fields` declaration, so a change to the format belongs
 * there.
 */
#include "runner/src/state/records/chat/attachment.hpp"

namespace zelto::chat {

void write_attachment_json(std::string& out, const Attachment& attachment) { json::append_json(out, attachment); }

json::Value write_attachment_value(const Attachment& attachment) { return json::to_value(attachment); }

Result<Attachment> read_attachment_json(std::string_view text) { return json::from_json<Attachment>(text); }

// The optional target type is what admits null; a null given to read_attachment_json is an error.
Result<std::optional<Attachment>> read_optional_attachment_json(std::string_view text) {
  return json::from_json<std::optional<Attachment>>(text);
}

Result<Attachment> read_attachment_value(const json::Value& value) { return json::from_value<Attachment>(value); }

Result<Attachment> read_attachment_content(const json::Value& content) {
  return json::from_content<Attachment>(content);
}

Result<Attachment> read_attachment_content(const json::Node& content) {
  return json::from_content<Attachment>(content);
}

}  // namespace zelto::chat
