// The text messages of several chats at once, for the recall tool.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/src/text/regex.hpp"
#include "cli/src/local_store/local_store.hpp"
#include "cli/src/records/message.hpp"

namespace zelto::store {

// For each chat of `chat_ids`, in that order, its complete text messages
// created within [from, to] (an absent bound is open) in position order,
// read in one pass over the table: a bot's chats share its pages, so
// reading them chat by chat would read each page once per chat. A chat one
// of whose rows does not decode gets no messages; the others are kept. The
// read itself failing fails the whole. With `stored_json_filter`, a row
// whose stored JSON text it does not match is left out before it is
// decoded: pass only a pattern that finds every text it is meant to find
// in that text's JSON form too.
Result<std::vector<std::vector<chat::Message>>> read_texts_of_chats_in_range(
    LocalStore& store, std::span<const std::string> chat_ids, std::optional<double> from, std::optional<double> to,
    const Regex* stored_json_filter = nullptr);

}  // namespace zelto::store
