/*
 * Derives the client view of a chat, keeps its compaction list in order, and leaves the JSON form
 * to the `fields` descriptions.
 */
#include "runner/src/state/records/chat/chat.hpp"

#include <utility>

namespace zelto::chat {

ChatView chat_view(const Chat& chat) { return ChatView{chat.meta, chat.unread_count, chat.usage}; }

void replace_compaction(Chat& chat, std::string_view bot_id, std::optional<Compaction> compaction) {
  // Erasing first moves a replaced entry to the end: [a, b] with a new a becomes [b, a]. `bot_id`
  // must equal the new entry's own, and must not view a string inside this list.
  std::erase_if(chat.compactions, [&](const Compaction& c) { return c.bot_id == bot_id; });
  if (compaction) chat.compactions.push_back(std::move(*compaction));
}

void write_chat_json(std::string& out, const Chat& chat) { json::append_json(out, chat); }

std::string chat_json(const Chat& chat) { return json::to_json(chat); }

json::Value write_chat_value(const Chat& chat) { return json::to_value(chat); }

Result<Chat> read_chat_json(std::string_view text) { return json::from_json<Chat>(text); }

void write_chat_view_json(std::string& out, const ChatView& view) { json::append_json(out, view); }

json::Value write_chat_view_value(const ChatView& view) { return json::to_value(view); }

}  // namespace zelto::chat
