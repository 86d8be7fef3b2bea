/*
 * Moves a RosterState between memory and its SQLite tables. Loading runs read_state in a read
 * transaction, where one helper after another fills the state and the first failure ends the load.
 * Saving goes through write_state_tables, which turns the roster lists into JsonRow values and
 * lets the sync functions read what a table holds and write the difference. JSON tables take
 * positions from list indexes, so rows can be renumbered, while id tables give new ids higher
 * positions and leave stored ones alone. update_chat_row and record_applied_blob write without a
 * full save, and the next save compares with what they left.
 */
#include "runner/src/state/store/roster_tables.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "runner/src/state/store/chat_row_memo.hpp"
#include "runner/src/state/store/rollback_marks.hpp"
#include "runner/src/state/store/rows.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

Error decoding_error(std::string_view what, Error cause) { return std::move(cause).context(std::string(what)); }

// The rows of a roster table in position order, each read with `read`.
template <class T, class Read>
Result<std::vector<T>> read_json_table(Connection& connection, Table table, Read read) {
  // Only the order of the positions counts here, not their values: rows at 0, 2 and 5 load as
  // elements 0, 1 and 2, and the next save of that list writes the last two again at 1 and 2.
  Statement statement = ZELTO_TRY(connection.prepare(fmt::format("SELECT json FROM {} ORDER BY position", table_name(table))));
  const std::string decoding = fmt::format("decoding {} row", table_name(table));
  std::vector<T> records;
  ZELTO_TRY_STATUS(for_each_row(statement, [&](Statement& row) -> Status {
    // The text is a view into the current row, so it has to be decoded before the statement steps
    // again.
    Result<std::string_view> text = row.text(0);
    if (!text.ok()) return decoding_error(decoding, std::move(text).error());
    Result<T> record = read(*text);
    if (!record.ok()) return decoding_error(decoding, std::move(record).error());
    records.push_back(std::move(*record));
    return ok_status();
  }));
  return records;
}

// Sets only the fields kept in the metadata row. A failure part way leaves some of them set, but
// read_state then returns the error instead of the state.
Status read_metadata(Connection& connection, RosterState& state) {
  Statement statement = ZELTO_TRY(connection.prepare(
      "SELECT auto_review_json, last_seq, machine_blob_hash, credentials_uploaded FROM metadata WHERE id = 1"));
  if (!ZELTO_TRY(statement.step())) return ok_status();  // no row: the defaults
  Result<std::string_view> text = statement.text(0);
  if (!text.ok()) return decoding_error(decoding_auto_review_text, std::move(text).error());
  Result<roster::AutoReview> auto_review = roster::read_auto_review_json(*text);
  if (!auto_review.ok()) return decoding_error(decoding_auto_review_text, std::move(auto_review).error());
  state.auto_review = std::move(*auto_review);
  state.last_seq = ZELTO_TRY(statement.integer(1));
  // The column may be NULL, and then the hash stays unset.
  if (auto hash = ZELTO_TRY(statement.optional_text(2))) state.machine_blob_hash = std::string(*hash);
  state.credentials_uploaded = ZELTO_TRY(statement.integer(3)) != 0;
  return ok_status();
}

// No ORDER BY is needed, since the map sorts by id itself. The id is copied because the map
// outlives the row.
Status read_device_seen(Connection& connection, RosterState& state) {
  Statement statement = ZELTO_TRY(connection.prepare("SELECT id, seen_at FROM device_seen"));
  return for_each_row(statement, [&](Statement& row) -> Status {
    std::string id(ZELTO_TRY(row.text(0)));
    state.device_seen[std::move(id)] = ZELTO_TRY(row.integer(1));
    return ok_status();
  });
}

// One row holds the whole list of a Device's turns as a single JSON text, and id is the primary
// key, so no map entry is assigned twice.
Status read_device_turns(Connection& connection, RosterState& state) {
  Statement statement = ZELTO_TRY(connection.prepare("SELECT id, json FROM device_turns"));
  return for_each_row(statement, [&](Statement& row) -> Status {
    std::string id(ZELTO_TRY(row.text(0)));
    Result<std::string_view> text = row.text(1);
    if (!text.ok()) return decoding_error(decoding_device_turns_text, std::move(text).error());
    Result<std::vector<roster::LiveTurn>> turns = roster::read_live_turns_json(*text);
    if (!turns.ok()) return decoding_error(decoding_device_turns_text, std::move(turns).error());
    state.device_turns[std::move(id)] = std::move(*turns);
    return ok_status();
  });
}

// Builds the state in a local value, so a failing step gives the caller an error and no partly
// filled state. Each list that is saved must also be loaded here: one left out would start empty,
// and the first save would delete its stored rows as no longer wanted.
Result<RosterState> read_state(Connection& connection) {
  RosterState state;
  ZELTO_TRY_STATUS(read_metadata(connection, state));
  state.devices = ZELTO_TRY(read_json_table<roster::Device>(connection, Table::devices, &roster::read_device_json));
  state.bots = ZELTO_TRY(read_json_table<roster::Bot>(connection, Table::bots, &roster::read_bot_json));
  state.chats = ZELTO_TRY(read_json_table<chat::Chat>(connection, Table::chats, &chat::read_chat_json));
  state.routines = ZELTO_TRY(read_json_table<roster::Routine>(connection, Table::routines, &roster::read_routine_json));
  state.group_deletes = ZELTO_TRY(read_id_list(connection, Table::group_deletes));
  state.blob_deletes = ZELTO_TRY(read_id_list(connection, Table::blob_deletes));
  ZELTO_TRY_STATUS(read_device_seen(connection, state));
  ZELTO_TRY_STATUS(read_device_turns(connection, state));
  state.applied_blobs = ZELTO_TRY(read_id_list(connection, Table::applied_blobs));
  ZELTO_TRY_STATUS(read_rollback_marks(connection, state));
  return state;
}

// Keeps list order, because sync_json_table takes a row's index as its position. A record that
// fails to encode still gets its row, with the error held in json for the writer to return.
template <class T, class IdOf>
std::vector<JsonRow> rows_of(Table table, std::span<const T> records, IdOf id_of) {
  std::vector<JsonRow> rows;
  rows.reserve(records.size());
  for (const T& record : records) rows.push_back(json_row(table, std::string(id_of(record)), record));
  return rows;
}

}  // namespace

Result<RosterState> load_local_store(LocalStore& store) { return store.read_transaction(&read_state); }

Status save_roster_tables(LocalStore& store, const RosterState& state) {
  return store.write_transaction(
      [&](Connection& connection) { return write_state_tables(connection, state, store.chat_row_memo()); });
}

// Encodes the chat before the transaction begins, so an encoding error returns without touching
// the database. The UPDATE has no insert branch: when no row has the id, it changes nothing and
// still succeeds.
Status update_chat_row(LocalStore& store, const chat::Chat& chat) {
  // A span over the one chat avoids copying it into a vector.
  const std::vector<JsonRow> rows = chat_rows(std::span<const chat::Chat>(&chat, 1));
  if (!rows.front().json.ok()) return rows.front().json.error();
  return store.write_transaction([&](Connection& connection) -> Status {
    Statement statement = ZELTO_TRY(connection.prepare("UPDATE chats SET json = ?1 WHERE id = ?2"));
    return statement.bind_all(*rows.front().json, rows.front().id).run();
  });
}

// Commits nothing itself. If the routines fail, for instance, it returns at once, and undoing the
// metadata, devices, bots and chats already written is left to the surrounding transaction.
Status write_state_tables(Connection& connection, const RosterState& state, ChatRowMemo& chat_memo) {
  ZELTO_TRY_STATUS(write_metadata_row(connection, state));
  ZELTO_TRY_STATUS(sync_json_table(connection, Table::devices, device_rows(state.devices)));
  ZELTO_TRY_STATUS(sync_json_table(connection, Table::bots, bot_rows(state.bots)));
  ZELTO_TRY_STATUS(sync_json_table(connection, Table::chats, chat_memo.rows(state.chats)));
  ZELTO_TRY_STATUS(sync_json_table(connection, Table::routines, routine_rows(state.routines)));
  ZELTO_TRY_STATUS(sync_id_table(connection, Table::group_deletes, state.group_deletes));
  ZELTO_TRY_STATUS(sync_id_table(connection, Table::blob_deletes, state.blob_deletes));
  ZELTO_TRY_STATUS(sync_id_table(connection, Table::applied_blobs, state.applied_blobs));
  ZELTO_TRY_STATUS(write_rollback_marks(connection, state));
  return sync_device_seen(connection, state.device_seen);
}

Status write_metadata_row(Connection& connection, const RosterState& state) {
  // The "1" given to json_row is not bound below; the statement writes id 1 itself, the only id
  // the table's CHECK allows. The first save therefore inserts the row and later ones update it.
  JsonRow auto_review = json_row(Table::metadata, "1", state.auto_review);
  if (!auto_review.json.ok()) return auto_review.json.error();
  Statement statement = ZELTO_TRY(connection.prepare(
      "INSERT INTO metadata (id, auto_review_json, last_seq, machine_blob_hash, credentials_uploaded)\n"
      "VALUES (1, ?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(id) DO UPDATE SET\n"
      "  auto_review_json = excluded.auto_review_json,\n"
      "  last_seq = excluded.last_seq,\n"
      "  machine_blob_hash = excluded.machine_blob_hash,\n"
      "  credentials_uploaded = excluded.credentials_uploaded"));
  statement.bind_all(*auto_review.json, state.last_seq, state.machine_blob_hash, state.credentials_uploaded);
  return statement.run();
}

// The lambda names a reference as its return type, since a deduced one would copy the id once more
// before rows_of makes its own copy.
std::vector<JsonRow> device_rows(std::span<const roster::Device> devices) {
  return rows_of(Table::devices, devices, [](const roster::Device& d) -> const std::string& { return d.id; });
}
std::vector<JsonRow> bot_rows(std::span<const roster::Bot> bots) {
  return rows_of(Table::bots, bots, [](const roster::Bot& b) -> const std::string& { return b.id; });
}
// Encodes every chat it is given. update_chat_row uses it for a single chat, while a full save
// takes its rows from the memo.
std::vector<JsonRow> chat_rows(std::span<const chat::Chat> chats) {
  return rows_of(Table::chats, chats, [](const chat::Chat& c) -> const std::string& { return c.meta.id; });
}
std::vector<JsonRow> routine_rows(std::span<const roster::Routine> routines) {
  return rows_of(Table::routines, routines, [](const roster::Routine& r) -> const std::string& { return r.id; });
}

Status sync_json_table(Connection& connection, Table table, std::span<const JsonRow> rows) {
  // The wanted rows by id; the stored rows are compared with them as they
  // are read, without copying their texts.
  std::unordered_map<std::string_view, std::size_t> wanted;
  wanted.reserve(rows.size());
  // This pass meets an encoding error before the table is read or changed, and lets the comparison
  // below dereference json. For an id given twice, emplace keeps the first index, but the later
  // row is still written after the first, so its position and text are the ones that stand.
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (!rows[index].json.ok()) return rows[index].json.error();
    wanted.emplace(rows[index].id, index);
  }
  std::vector<bool> stored_as_wanted(rows.size(), false);
  std::vector<std::string> removed;
  Statement select = ZELTO_TRY(connection.prepare(fmt::format("SELECT id, position, json FROM {}", table_name(table))));
  ZELTO_TRY_STATUS(for_each_row(select, [&](Statement& row) -> Status {
    const std::string_view id = ZELTO_TRY(row.text(0));
    const auto found = wanted.find(id);
    if (found == wanted.end()) {
      // Only noted for now: a delete at this point would change the table while the SELECT is
      // still stepping through it.
      removed.emplace_back(id);
      return ok_status();
    }
    const std::int64_t position = ZELTO_TRY(row.integer(1));
    const std::string_view json = ZELTO_TRY(row.text(2));
    // False marks a moved or changed row. An id that is not stored keeps its initial false, so the
    // loop below handles inserts and updates alike.
    stored_as_wanted[found->second] =
        position == static_cast<std::int64_t>(found->second) && json == *rows[found->second].json;
    return ok_status();
  }));
  // Position has no unique constraint in these tables, so a row may take one that another row
  // still holds. With A, B and C stored at 0, 1 and 2 and only A and C wanted, A is skipped, C is
  // written at 1 beside B, and then B is deleted.
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (stored_as_wanted[index]) continue;
    ZELTO_TRY_STATUS(upsert_json_row(connection, table, rows[index], static_cast<std::int64_t>(index)));
  }
  const std::string remove = fmt::format("DELETE FROM {} WHERE id = ?1", table_name(table));
  for (const std::string& id : removed) {
    Statement statement = ZELTO_TRY(connection.prepare(remove));
    ZELTO_TRY_STATUS(statement.bind_all(id).run());
  }
  return ok_status();
}

Status upsert_json_row(Connection& connection, Table table, const JsonRow& row, std::int64_t position) {
  // Tested here as well, because a caller may come with a row that has not been through the check
  // in sync_json_table.
  if (!row.json.ok()) return row.json.error();
  Statement statement = ZELTO_TRY(connection.prepare(fmt::format(
      "INSERT INTO {} (id, position, json) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(id) DO UPDATE SET position = excluded.position, json = excluded.json",
      table_name(table))));
  return statement.bind_all(row.id, position, *row.json).run();
}

namespace {

// Whether the table holds exactly `ids` in position order: the usual case,
// since lists grow at the end as the table does. Read without copying a
// text, so a save of a long list that did not change costs one index walk.
Result<bool> id_table_holds(Connection& connection, Table table, std::span<const std::string> ids) {
  Statement select = ZELTO_TRY(connection.prepare(fmt::format("SELECT id FROM {} ORDER BY position", table_name(table))));
  std::size_t index = 0;
  bool same = true;
  ZELTO_TRY_STATUS(for_each_row(select, [&](Statement& row) -> Status {
    const std::string_view id = ZELTO_TRY(row.text(0));
    // Once false, same stays false, though the remaining rows are still stepped through. The bound
    // is tested before ids[index], so a table longer than the list does not read past the list's
    // end.
    same = same && index < ids.size() && ids[index] == id;
    ++index;
    return ok_status();
  }));
  // By now index is the number of stored rows, which catches a table holding only the start of the
  // list: a, b stored against a, b, c leaves same true, but 2 is not 3.
  return same && index == ids.size();
}

}  // namespace

Status sync_id_table(Connection& connection, Table table, std::span<const std::string> ids) {
  // A list that differs only in order, or that names an id twice, fails this check on each save
  // and goes through the steps below without a write.
  if (ZELTO_TRY(id_table_holds(connection, table, ids))) return ok_status();
  std::vector<std::pair<std::string, std::int64_t>> stored;
  Statement select = ZELTO_TRY(connection.prepare(fmt::format("SELECT id, position FROM {} ORDER BY position", table_name(table))));
  ZELTO_TRY_STATUS(for_each_row(select, [&](Statement& row) -> Status {
    std::string id(ZELTO_TRY(row.text(0)));
    stored.emplace_back(std::move(id), ZELTO_TRY(row.integer(1)));
    return ok_status();
  }));
  // Both sets hold views into ids and stored, so neither may change while the sets are in use.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  std::unordered_set<std::string_view> present;
  std::int64_t highest = 0;
  const std::string remove = fmt::format("DELETE FROM {} WHERE id = ?1", table_name(table));
  for (const auto& [id, position] : stored) {
    // Rows about to be deleted count too. With a at 1 and b at 2 stored, and a and c wanted, b is
    // deleted and c gets 3, not 2.
    highest = std::max(highest, position);
    present.insert(id);
    if (wanted.contains(id)) continue;
    Statement statement = ZELTO_TRY(connection.prepare(remove));
    ZELTO_TRY_STATUS(statement.bind_all(id).run());
  }
  const std::string insert = fmt::format("INSERT INTO {} (id, position) VALUES (?1, ?2)", table_name(table));
  for (const std::string& id : ids) {
    // An id listed twice is inserted once; a second insert would fail this
    // and every later save on the primary key.
    if (!present.insert(id).second) continue;
    Statement statement = ZELTO_TRY(connection.prepare(insert));
    ZELTO_TRY_STATUS(statement.bind_all(id, ++highest).run());
  }
  return ok_status();
}

// Takes each id found in the map out of a copy of the stored rows, so the remainder is what to
// delete. With a=5 and b=7 stored and a=5 and c=9 wanted, a is skipped, c is inserted, and b is
// left over and deleted.
Status sync_device_seen(Connection& connection, const std::map<std::string, std::int64_t>& seen) {
  std::unordered_map<std::string, std::int64_t> stored;
  Statement select = ZELTO_TRY(connection.prepare("SELECT id, seen_at FROM device_seen"));
  ZELTO_TRY_STATUS(for_each_row(select, [&](Statement& row) -> Status {
    std::string id(ZELTO_TRY(row.text(0)));
    stored.emplace(std::move(id), ZELTO_TRY(row.integer(1)));
    return ok_status();
  }));
  for (const auto& [id, seen_at] : seen) {
    auto found = stored.find(id);
    if (found != stored.end()) {
      const bool same = found->second == seen_at;
      stored.erase(found);  // what is left afterwards has left the map
      if (same) continue;
    }
    Statement statement = ZELTO_TRY(connection.prepare(
        "INSERT INTO device_seen (id, seen_at) VALUES (?1, ?2)\n"
        "ON CONFLICT(id) DO UPDATE SET seen_at = excluded.seen_at"));
    ZELTO_TRY_STATUS(statement.bind_all(id, seen_at).run());
  }
  for (const auto& [id, seen_at] : stored) {
    Statement statement = ZELTO_TRY(connection.prepare("DELETE FROM device_seen WHERE id = ?1"));
    ZELTO_TRY_STATUS(statement.bind_all(id).run());
  }
  return ok_status();
}

// The id must also be in the state's applied_blobs by the next full save, because sync_id_table
// deletes stored ids that the list lacks.
Status record_applied_blob(Connection& connection, std::string_view id) {
  // An empty table gives 1, and a highest position of 7 gives 8. An id already stored moves to the
  // new position, so the row count does not grow.
  Statement next = ZELTO_TRY(connection.prepare("SELECT COALESCE(MAX(position), 0) + 1 FROM applied_blobs"));
  if (!ZELTO_TRY(next.step())) return fail("no next position in applied_blobs");
  const std::int64_t position = ZELTO_TRY(next.integer(0));
  Statement insert = ZELTO_TRY(connection.prepare(
      "INSERT INTO applied_blobs (id, position) VALUES (?1, ?2)\n"
      "ON CONFLICT(id) DO UPDATE SET position = excluded.position"));
  ZELTO_TRY_STATUS(insert.bind_all(id, position).run());
  // The oldest rows beyond the bound go: everything up to the position of
  // the newest one that no longer fits. That row is found from the oldest
  // end (usually one step) rather than by walking back past every kept id.
  Statement count = ZELTO_TRY(connection.prepare("SELECT COUNT(*) FROM applied_blobs"));
  // With 2001 rows the excess is 1, and OFFSET 0 picks the oldest row, so that one goes. With 2003
  // it is 3, OFFSET 2 picks the third oldest, and three go.
  const std::int64_t excess = ZELTO_TRY(single_integer(count)) - static_cast<std::int64_t>(max_applied_blobs);
  // At exactly 2000 rows the offset would be -1, which SQLite treats as 0, and a row that still
  // fits would be deleted.
  if (excess <= 0) return ok_status();
  Statement trim = ZELTO_TRY(connection.prepare(
      "DELETE FROM applied_blobs WHERE position <=\n"
      "  (SELECT position FROM applied_blobs ORDER BY position LIMIT 1 OFFSET ?1)"));
  return trim.bind_all(excess - 1).run();
}

// Positions may have gaps after deletions, and they are not returned. A list read here and saved
// unchanged passes id_table_holds, so nothing is written for it.
Result<std::vector<std::string>> read_id_list(Connection& connection, Table table) {
  Statement statement = ZELTO_TRY(connection.prepare(fmt::format("SELECT id FROM {} ORDER BY position", table_name(table))));
  std::vector<std::string> ids;
  ZELTO_TRY_STATUS(for_each_row(statement, [&](Statement& row) -> Status {
    ids.emplace_back(ZELTO_TRY(row.text(0)));
    return ok_status();
  }));
  return ids;
}

}  // namespace zelto::store
