// Every chat message as one row of `messages`: its compact JSON plus columns
// derived from it (sort_at, author, body kind, completeness, whether a text
// is blank), which the reads and the search filter and order by without
// decoding. `position` orders one chat's messages by arrival: live messages
// count up from 1 (the chat's highest + 1), pages of older history down from
// the chat's lowest - 1 (0 in a chat without rows). Positions are never
// renumbered; gaps stay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_state.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::store {

inline constexpr std::string_view decoding_stored_message_text = "decoding stored message";

// The removals of messages kept, the newest.
inline constexpr std::size_t max_removed_messages = 10000;

// The stamp of a message's change (the `changed_at` its chat op carries),
// which lets the store tell an old change listed again from a newer one.
struct ChangeStamp {
  // A change made here at this clock time: it is stamped with the time, or
  // just past the stored stamp when the clock is behind that, and always
  // written.
  static ChangeStamp made_here(double now) { return ChangeStamp{true, now}; }
  // A change from another Device with its stamp, none from a Device that
  // does not stamp. It is written only when newer than the change the row
  // holds (an unstamped one only over an unstamped row) and, for a message
  // not stored, than its removal here.
  static ChangeStamp received(std::optional<double> stamp) { return ChangeStamp{false, stamp}; }

  bool is_made_here = false;
  std::optional<double> at;
};

struct MessageUpsert {
  std::optional<chat::Message> previous;  // what the row held; none for a new id
  bool changed = false;                   // false when the stored JSON was identical
  bool refused = false;                   // an older change than the row's or the removal's: nothing written
  std::optional<double> stamp;            // the row's stamp after the write
};

// Stores the message in one transaction. A stored row whose JSON is byte for
// byte the new one is not written (a newer stamp still is). Otherwise the
// row keeps its position while the chat stays, and takes the new chat's
// highest + 1 when the message moved (or is new). A stored row that does
// not decode fails with "decoding stored message" and stays; a message
// holding a non-finite number is refused before the store is touched.
Result<MessageUpsert> upsert_message_row(LocalStore& store, const chat::Message& message,
                                         ChangeStamp stamp = ChangeStamp::received(std::nullopt));
// The same inside the caller's write transaction, so that what the change
// brings with it (its queued ops) commits or rolls back with the row.
Result<MessageUpsert> upsert_message_row(sqlite::Connection& connection, const chat::Message& message,
                                         ChangeStamp stamp = ChangeStamp::received(std::nullopt));

// The stamp of the change the message's row holds; none without a row or
// a stamp.
Result<std::optional<double>> read_message_stamp(LocalStore& store, std::string_view message_id);
// Every stamped message of the chat: id -> stamp.
Result<std::map<std::string, double>> read_chat_stamps(LocalStore& store, std::string_view chat_id);

// Stores a page of older messages, newest first, in one transaction: each
// goes one below its chat's lowest position. An id already stored keeps its
// JSON and derived columns and only moves to the new chat and position; an
// id removed here stays removed. `stamps`, when given, holds each message's
// change stamp (ChangeStamp's), which a new row keeps.
Status insert_history_page(LocalStore& store, std::span<const chat::Message> newest_first,
                           std::span<const std::optional<double>> stamps = {});

// True when a row was deleted.
Result<bool> delete_message_row(LocalStore& store, std::string_view chat_id, std::string_view message_id);
Result<bool> delete_message_row(sqlite::Connection& connection, std::string_view chat_id, std::string_view message_id);

struct MessageRemoval {
  bool deleted = false;  // a row was deleted
  bool refused = false;  // older than the copy held: nothing changed
  double at = 0;         // the removal's mark after it; 0 when refused
};
// Deletes the row as the removal of the message, in one transaction with
// the mark that keeps its older changes out (never lowering a mark held).
// The newest max_removed_messages marks are kept.
//   Made here (ChangeStamp::made_here(now)): marked at `now`, or just past
//     the row's stamp when the clock is behind that.
//   From another Device with its stamp: refused when older than the row's
//     stamp (on a tie the removal wins, as it does against an upsert of the
//     removal's stamp), otherwise marked with its stamp, so every Device
//     orders it the same against later changes.
//   From a Device that does not stamp: as one made here at `now`, except
//     that a stamped row held together with a removal mark came back by a
//     change newer than that removal, which this one may be an old copy of:
//     it is refused; and for a message already removed here, the mark held
//     stays.
Result<MessageRemoval> remove_message_row(LocalStore& store, std::string_view chat_id, std::string_view message_id,
                                          ChangeStamp stamp, double now);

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
