// The record that one bot's view of a chat was compacted: the summary that
// stands for the older messages in that bot's context, and where the
// chat's own messages take over again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"

namespace zelto::chat {

struct Compaction {
  std::string bot_id;
  // Stands for the messages up to and including `after_message_id`.
  std::string summary;
  // The newest message the summary covers; the context goes on after it.
  std::string after_message_id;
  // The bot's context size before compaction, as the compaction measured it.
  std::uint64_t tokens_before = 0;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;

  friend bool operator==(const Compaction&, const Compaction&) = default;
};

}  // namespace zelto::chat

namespace zelto::json {
// All five are required on reading and always written.
template <>
inline constexpr auto fields<chat::Compaction> = record("Compaction",
    field("bot_id", &chat::Compaction::bot_id),
    field("summary", &chat::Compaction::summary),
    field("after_message_id", &chat::Compaction::after_message_id),
    field("tokens_before", &chat::Compaction::tokens_before),
    field("created_at", &chat::Compaction::created_at));
}  // namespace zelto::json

namespace zelto::chat {

void write_compaction_json(std::string& out, const Compaction& compaction);
json::Value write_compaction_value(const Compaction& compaction);
// An object, or an array of exactly five elements.
Result<Compaction> read_compaction_json(std::string_view text);
// An array whose first bad element fails it.
Result<std::vector<Compaction>> read_compaction_list_json(std::string_view text);

}  // namespace zelto::chat
