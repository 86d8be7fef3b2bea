// The text messages of several chats at once, for the recall tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/text/regex.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::store {

// How the rows are found: through the chat index, chat by chat (best when
// the chats hold a small part of the table), or in one pass over the whole
// table (best when they hold much of it: chats share pages, so reading
// them one by one reads each page once per chat).
enum class TextsReadPlan : std::uint8_t { by_chat, one_pass };

// For each chat of `chat_ids`, in that order, its complete text messages
// created within [from, to] (an absent bound is open) in position order. A chat one
// of whose rows does not decode gets no messages; the others are kept. The
// read itself failing fails the whole. With `stored_json_filter`, a row
// whose stored JSON text it does not match is left out before it is
// decoded: pass only a pattern that finds every text it is meant to find
// in that text's JSON form too.
Result<std::vector<std::vector<chat::Message>>> read_texts_of_chats_in_range(
    LocalStore& store, std::span<const std::string> chat_ids, std::optional<double> from, std::optional<double> to,
    TextsReadPlan plan, const Regex* stored_json_filter = nullptr);

}  // namespace zelto::store
