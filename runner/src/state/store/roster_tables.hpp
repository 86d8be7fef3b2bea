// The roster tables (devices, bots, chats, routines), the metadata row and
// the id tables, loaded once at start and saved after every roster change.
// A save compares the state with the stored rows and writes only what
// differs, in one transaction, so a failed save leaves the previous state
// whole. The functions that take a connection run inside a transaction an
// operation of the store has begun, and never take the lock.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/json_row.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_state.hpp"
#include "runner/src/state/store/tables.hpp"

namespace zelto::store {

class ChatRowMemo;

inline constexpr std::string_view decoding_auto_review_text = "decoding Auto-review state";
inline constexpr std::string_view decoding_device_turns_text = "decoding a Device's turns";

// Everything the tables hold, read in one read transaction so that a save
// by another process cannot tear it. An empty database gives the defaults
// (RosterState{}). A stored text that does not read fails the whole load:
// "decoding {table} row", "decoding Auto-review state" or "decoding a
// Device's turns", with the reader's error as cause.
Result<RosterState> load_local_store(LocalStore& store);

// write_state_tables in one write transaction.
Status save_roster_tables(LocalStore& store, const RosterState& state);

// Rewrites the stored row of one chat in place, keeping its position: what
// a turn's usage changes, without the whole roster. A chat whose row is gone
// (removed meanwhile) stays gone.
Status update_chat_row(LocalStore& store, const chat::Chat& chat);

// All of the state but device_turns: the metadata row, the four roster
// tables, the three id tables, device_seen; the first failure stops it.
// The chats' texts come through the store's memo, so only changed chats
// are encoded.
Status write_state_tables(sqlite::Connection& connection, const RosterState& state, ChatRowMemo& chat_memo);

// Upserts the metadata row (id 1) from the state, changed or not.
Status write_metadata_row(sqlite::Connection& connection, const RosterState& state);

// The rows of each roster list, in list order.
std::vector<JsonRow> device_rows(std::span<const roster::Device> devices);
std::vector<JsonRow> bot_rows(std::span<const roster::Bot> bots);
std::vector<JsonRow> chat_rows(std::span<const chat::Chat> chats);
std::vector<JsonRow> routine_rows(std::span<const roster::Routine> routines);

// Makes a roster table equal to `rows`: a row's position is its index.
// Rows whose position and text are stored already are not written; rows
// not in the list are deleted. A row whose text could not be produced
// stops it with that error.
Status sync_json_table(sqlite::Connection& connection, Table table, std::span<const JsonRow> rows);
// Writes one row of a roster table at `position`, whatever is stored.
Status upsert_json_row(sqlite::Connection& connection, Table table, const JsonRow& row, std::int64_t position);

// Makes an id table hold exactly `ids`: stored ids keep their positions
// (a new order of them is not written), new ones get positions above every
// stored one, in list order, and ids not in the list are deleted. An id
// listed twice is stored once.
Status sync_id_table(sqlite::Connection& connection, Table table, std::span<const std::string> ids);

// Makes device_seen equal to the map, writing only changed entries.
Status sync_device_seen(sqlite::Connection& connection, const std::map<std::string, std::int64_t>& seen);

// Adds `id` to applied_blobs as the newest entry (an id already there
// becomes the newest) and keeps the newest max_applied_blobs.
Status record_applied_blob(sqlite::Connection& connection, std::string_view id);

// The ids of an id table in position order.
Result<std::vector<std::string>> read_id_list(sqlite::Connection& connection, Table table);

}  // namespace zelto::store
