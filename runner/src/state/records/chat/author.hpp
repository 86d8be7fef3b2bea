// Who wrote a chat message: the user, a bot or the system itself, tagged by
// `kind` ("you", "bot" with `bot_id`, "system").
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

// The user of this system.
struct YouAuthor {
  friend bool operator==(const YouAuthor&, const YouAuthor&) = default;
};
// A bot; `bot_id` is always there and may be empty.
struct BotAuthor {
  std::string bot_id;
  friend bool operator==(const BotAuthor&, const BotAuthor&) = default;
};
// The system itself (notices).
struct SystemAuthor {
  friend bool operator==(const SystemAuthor&, const SystemAuthor&) = default;
};

// Alternatives in tag order: positions 0, 1, 2.
using Author = std::variant<YouAuthor, BotAuthor, SystemAuthor>;

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::BotAuthor> = record("Bot", field("bot_id", &chat::BotAuthor::bot_id));
template <>
inline constexpr auto fields<chat::Author> = tagged<chat::Author>("Author", "kind",
    alternative("you", "You"),
    alternative("bot", "Bot"),
    alternative("system", "System"));
}  // namespace zelto::json

namespace zelto::chat {

// The tag: "you", "bot" or "system" (the store's `author_kind` column).
std::string_view author_kind(const Author& author);
// The bot's id, or nullptr for the user and the system.
const std::string* author_bot_id(const Author& author);

// `kind` first, then a bot's `bot_id`.
void write_author_json(std::string& out, const Author& author);
json::Value write_author_value(const Author& author);

// The tag may stand anywhere in an object, or first in an array
// (["bot", "b1"]); a bot needs `bot_id`, the others ignore further members.
Result<Author> read_author_json(std::string_view text);
Result<Author> read_author_value(const json::Value& value);
// Buffered content also takes the tag as a position (1 is a bot).
Result<Author> read_author_content(const json::Value& content);
Result<Author> read_author_content(const json::Node& content);

}  // namespace zelto::chat
