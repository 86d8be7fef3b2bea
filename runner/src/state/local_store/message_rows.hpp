// Every chat message as one row of `messages`: its compact JSON plus columns
// derived from it (sort_at, author, body kind, completeness, whether a text
// is blank), which the reads and the search filter and order by without
// decoding. `position` orders one chat's messages by arrival: live messages
// count up from 1 (the chat's highest + 1), pages of older history down from
// the chat's lowest - 1 (0 in a chat without rows). Positions are never
// renumbered; gaps stay.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/local_store/local_store.hpp"
#include "runner/src/state/local_store/roster_state.hpp"
#include "runner/src/state/records/message.hpp"

namespace zelto::store {

inline constexpr std::string_view decoding_stored_message_text = "decoding stored message";

struct MessageUpsert {
  std::optional<chat::Message> previous;  // what the row held; none for a new id
  bool changed = false;                   // false when the stored JSON was identical
};

// Stores the message in one transaction. A stored row whose JSON is byte for
// byte the new one is not written. Otherwise the row keeps its position
// while the chat stays, and takes the new chat's highest + 1 when the
// message moved (or is new). A stored row that does not decode fails with
// "decoding stored message" and stays; a message holding a non-finite number
// is refused before the store is touched.
Result<MessageUpsert> upsert_message_row(LocalStore& store, const chat::Message& message);
// The same inside the caller's write transaction, so that what the change
// brings with it (its queued ops) commits or rolls back with the row.
Result<MessageUpsert> upsert_message_row(sqlite::Connection& connection, const chat::Message& message);

// Stores a page of older messages, newest first, in one transaction: each
// goes one below its chat's lowest position. An id already stored keeps its
// JSON and derived columns and only moves to the new chat and position.
Status insert_history_page(LocalStore& store, std::span<const chat::Message> newest_first);

// True when a row was deleted.
Result<bool> delete_message_row(LocalStore& store, std::string_view chat_id, std::string_view message_id);
Result<bool> delete_message_row(sqlite::Connection& connection, std::string_view chat_id, std::string_view message_id);

// How far back the chat's older history was fetched from the relay: the
// relay place of its oldest fetched slot, none when nothing more waits.
Result<std::optional<std::int64_t>> read_history_cursor(LocalStore& store, std::string_view chat_id);
// Sets the cursor, or deletes it without a place.
Status write_history_cursor(LocalStore& store, std::string_view chat_id, std::optional<std::int64_t> place);

// At start, in one transaction: the messages and script values of chats not
// in `chat_ids`, and the grouped outbox rows of groups not among their group
// names, are deleted. Ungrouped outbox rows and chat_history stay.
Status prune_orphan_chat_data(LocalStore& store, std::span<const std::string> chat_ids);

// write_state_tables and, for each removed chat in order, its messages,
// history cursor, script values and queued outbox group deleted, all in one
// transaction, so after a crash either both are stored or neither.
Status save_roster_dropping_chats(LocalStore& store, const RosterState& state,
                                  std::span<const std::string> removed_chat_ids);

// The relay group of a chat's blobs: safe_file_key of its id.
std::string chat_group_name(std::string_view chat_id);

}  // namespace zelto::store
