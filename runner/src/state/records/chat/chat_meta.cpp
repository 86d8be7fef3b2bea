/*
 * Converts chat headers, single or as a list, to and from JSON; member order and the handling of
 * missing members come from the `fields` description.
 */
#include "runner/src/state/records/chat/chat_meta.hpp"

namespace zelto::chat {

void write_chat_meta_json(std::string& out, const ChatMeta& meta) { json::append_json(out, meta); }

json::Value write_chat_meta_value(const ChatMeta& meta) { return json::to_value(meta); }

Result<ChatMeta> read_chat_meta_json(std::string_view text) { return json::from_json<ChatMeta>(text); }

Result<std::vector<ChatMeta>> read_chat_meta_list_json(std::string_view text) {
  return json::from_json<std::vector<ChatMeta>>(text);
}

}  // namespace zelto::chat
