// A chat as this Runner keeps it, and the shape in which local clients see
// it. The header (`ChatMeta`) is shared with every Device; the unread
// count, usage account and compactions stay here, in the store's `chats`
// table, and never travel through sync.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/chat_meta.hpp"
#include "runner/src/state/records/chat/chat_usage.hpp"
#include "runner/src/state/records/chat/compaction.hpp"

namespace zelto::chat {

struct Chat {
  ChatMeta meta;
  // Messages that arrived since the user last read the chat.
  std::uint32_t unread_count = 0;
  // Absent until the first turn is recorded (chat_usage.hpp).
  std::optional<ChatUsage> usage;
  // At most one per bot, oldest first (replace_compaction keeps it so).
  std::vector<Compaction> compactions;

  friend bool operator==(const Chat&, const Chat&) = default;
};

// A chat as the roster events and the status snapshot show it: the header,
// the unread count and the usage, without compactions. Written only.
struct ChatView {
  ChatMeta meta;
  std::uint32_t unread_count = 0;
  std::optional<ChatUsage> usage;

  friend bool operator==(const ChatView&, const ChatView&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// One flat object: the header's members first, then the chat's own.
// Reading takes the own members as met and the header from what is left
// after the object, so a fault in an own member is reported before one in
// the header; other keys are dropped. No array form.
template <>
inline constexpr auto fields<chat::Chat> = record("Chat",
    embed(&chat::Chat::meta),
    field("unread_count", &chat::Chat::unread_count, defaulted),
    field("usage", &chat::Chat::usage, omit_when_absent),
    field("compactions", &chat::Chat::compactions, defaulted, omit_when_empty));
template <>
inline constexpr auto fields<chat::ChatView> = record("ChatView",
    embed(&chat::ChatView::meta),
    field("unread_count", &chat::ChatView::unread_count),
    field("usage", &chat::ChatView::usage, omit_when_absent));
}  // namespace zelto::json

namespace zelto::chat {

ChatView chat_view(const Chat& chat);

// Removes every compaction of `bot_id`, then appends `compaction` when one
// is given: the chat keeps at most one per bot, the newest last.
void replace_compaction(Chat& chat, std::string_view bot_id, std::optional<Compaction> compaction);

// Compact text, the store's `json` column.
void write_chat_json(std::string& out, const Chat& chat);
std::string chat_json(const Chat& chat);
// The `chat` member of the replies to chats.create and chats.dm.
json::Value write_chat_value(const Chat& chat);
// An object only. `unread_count` missing is 0, `usage` null or missing is
// absent, `compactions` missing is empty (null fails).
Result<Chat> read_chat_json(std::string_view text);

// The roster event's element (text) and the status snapshot's (value).
void write_chat_view_json(std::string& out, const ChatView& view);
json::Value write_chat_view_value(const ChatView& view);

}  // namespace zelto::chat
