/*
 * Converts message authors to and from JSON through the generic json templates, and answers two
 * small questions about the variant.
 */
#include "runner/src/state/records/chat/author.hpp"

namespace zelto::chat {

// The variant's index picks the tag, so both lists must keep the same order: a BotAuthor has index
// 1, which gives "bot".
std::string_view author_kind(const Author& author) { return json::fields<Author>.tags[author.index()]; }

// The pointer refers into `author` and is valid only while that object lives and still holds the
// bot.
const std::string* author_bot_id(const Author& author) {
  const auto* bot = std::get_if<BotAuthor>(&author);
  return bot ? &bot->bot_id : nullptr;
}

void write_author_json(std::string& out, const Author& author) { json::append_json(out, author); }

json::Value write_author_value(const Author& author) { return json::to_value(author); }

Result<Author> read_author_json(std::string_view text) { return json::from_json<Author>(text); }

Result<Author> read_author_value(const json::Value& value) { return json::from_value<Author>(value); }

Result<Author> read_author_content(const json::Value& content) { return json::from_content<Author>(content); }

Result<Author> read_author_content(const json::Node& content) { return json::from_content<Author>(content); }

}  // namespace zelto::chat
