// A chat's header: the part of a chat that every Device of the identity
// shares. The synced roster carries each chat as one of these; a `Chat`
// (chat.hpp) holds it with the state that stays on one Runner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct ChatMeta {
  // Unique among the roster's chats; the key of the chat's store row and
  // transcript.
  std::string id;
  // "dm" or "group" for chats this Runner makes; any text reads, since a
  // newer Device may know more kinds.
  std::string kind;
  // A group chat's title; absent is written as null.
  std::optional<std::string> title;
  // The chat's bots, in order. A chat that sync creates for a message of an
  // unknown chat has none, so every user of this list must take it empty.
  std::vector<std::string> bot_ids;
  // A group chat's chosen bot; counts only while it is one of `bot_ids`.
  std::optional<std::string> owner_bot_id;
  bool is_pinned = false;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;

  friend bool operator==(const ChatMeta&, const ChatMeta&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// This order fixes the writing and the array form. `title` and
// `owner_bot_id` read as absent when missing or null; `title` is still
// always written, as null when absent.
template <>
inline constexpr auto fields<chat::ChatMeta> = record("ChatMeta",
    field("id", &chat::ChatMeta::id),
    field("kind", &chat::ChatMeta::kind),
    field("title", &chat::ChatMeta::title, null_when_absent),
    field("bot_ids", &chat::ChatMeta::bot_ids),
    field("owner_bot_id", &chat::ChatMeta::owner_bot_id, omit_when_absent),
    field("is_pinned", &chat::ChatMeta::is_pinned, defaulted),
    field("created_at", &chat::ChatMeta::created_at));
}  // namespace zelto::json

namespace zelto::chat {

// The member's place in declaration order (0 to 6), nullopt for a name the
// reader skips. Names are compared byte for byte; there are no aliases.
constexpr std::optional<std::size_t> match_chat_meta_field(std::string_view name) {
  return json::match_field<ChatMeta>(name);
}

// Compact text, members in declaration order.
void write_chat_meta_json(std::string& out, const ChatMeta& meta);
json::Value write_chat_meta_value(const ChatMeta& meta);

// An object, or an array of exactly its seven members in declaration order.
Result<ChatMeta> read_chat_meta_json(std::string_view text);
// The synced roster's chats: an array whose first bad element fails it.
Result<std::vector<ChatMeta>> read_chat_meta_list_json(std::string_view text);

}  // namespace zelto::chat
