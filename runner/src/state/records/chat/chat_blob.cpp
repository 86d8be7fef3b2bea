/*
 * Tells which operation a chat blob holds and which chat it changes, and converts blobs to and
 * from JSON by their `op` tag.
 */
#include "runner/src/state/records/chat/chat_blob.hpp"

#include "runner/src/state/records/chat/tag_names.hpp"

namespace zelto::chat {

std::string_view chat_blob_op(const ChatBlob& blob) { return variant_tag(blob); }

// The result refers into `blob` and must not outlive it. `std::visit` needs an overload for each
// alternative, so a new operation does not compile until it names its chat here.
const std::string& chat_blob_chat_id(const ChatBlob& blob) {
  struct ChatOf {
    const std::string& operator()(const UpsertOp& op) const { return op.message.chat_id; }
    const std::string& operator()(const RemoveOp& op) const { return op.chat_id; }
    const std::string& operator()(const ClearUnreadOp& op) const { return op.chat_id; }
  };
  return std::visit(ChatOf{}, blob);
}

Result<std::size_t> match_chat_blob_op(std::string_view name) { return match_variant_tag<ChatBlob>(name); }

void write_chat_blob_json(std::string& out, const ChatBlob& blob) { json::append_json(out, blob); }

std::string chat_blob_json(const ChatBlob& blob) { return json::to_json(blob); }

Result<ChatBlob> read_chat_blob_json(std::string_view plaintext) { return json::from_json<ChatBlob>(plaintext); }

}  // namespace zelto::chat
