// Small chat messages for the store's tests, one builder per body kind;
// each is complete unless its state is changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::testing {

chat::Message user_text(std::string_view id, std::string_view chat_id, std::string_view text, double created_at);
chat::Message bot_text(std::string_view id, std::string_view chat_id, std::string_view bot_id, std::string_view text,
                       double created_at);
chat::Message system_notice(std::string_view id, std::string_view chat_id, std::string_view text, double created_at,
                            std::optional<std::string> routine_id = std::nullopt);
chat::Message handoff(std::string_view id, std::string_view chat_id, std::string_view from, std::string_view reason,
                      double created_at);
// A bash card, with a command run when `with_run`.
chat::Message tool_card(std::string_view id, std::string_view chat_id, std::string_view bot_id, bool with_run,
                        double created_at);
chat::Message permission_card(std::string_view id, std::string_view chat_id, std::string_view plugin_id,
                              std::string_view tool, std::string_view summary, double created_at);

// Stores the message with upsert_message_row; a failure fails the test.
void put_message(store::LocalStore& store, const chat::Message& message);

// Stores six user messages of the chat, "m0" to "m5", a second apart from
// 1700000000, each 40000 times one letter ('a' to 'f'): about 10000 tokens
// each, so a bot's compaction keeps the last two.
void put_long_user_messages(store::LocalStore& store, std::string_view chat_id);

}  // namespace zelto::testing
