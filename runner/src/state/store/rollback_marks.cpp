/*
 * Converts the rollback marks of a RosterState to and from two tables of (id, at) rows. The
 * applied_stamps table holds three sorts of mark, told apart by a fixed id or a prefix, while
 * deleted_chats is keyed by the plain id. Writing a whole state makes the tables match it, which
 * can also lower or delete a mark; the raise functions touch one row and only move it up.
 */
#include "runner/src/state/store/rollback_marks.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "runner/src/state/store/rows.hpp"
#include "runner/src/state/store/tables.hpp"

namespace zelto::store {
namespace {

using sqlite::Connection;
using sqlite::Statement;

// These ids are stored, so changing one strands the rows already written: read_rollback_marks
// ignores ids it does not know, and the next write_rollback_marks deletes them.
constexpr std::string_view roster_stamp_id = "roster";
// A machine blob's stamp is kept under this and the Device's id.
constexpr std::string_view machine_stamp_prefix = "machine:";
// An unpaired Device's id is kept under this, with when it was unpaired.
constexpr std::string_view unpaired_prefix = "unpaired:";

// The table name is formatted into the SQL because a parameter can only stand for a value.
Result<std::map<std::string, double>> read_times(Connection& connection, Table table) {
  std::map<std::string, double> times;
  Statement select = ZELTO_TRY(connection.prepare(fmt::format("SELECT id, at FROM {}", table_name(table))));
  ZELTO_TRY_STATUS(for_each_row(select, [&](Statement& row) -> Status {
    std::string id(ZELTO_TRY(row.text(0)));
    times[std::move(id)] = ZELTO_TRY(row.real(1));
    return ok_status();
  }));
  return times;
}

// Makes the table equal to the map; unchanged rows are not written.
Status sync_times(Connection& connection, Table table, const std::map<std::string, double>& times) {
  // With a=1 and b=2 stored and a=1 and c=3 wanted, a is left alone, c is inserted, and b remains
  // in this map and is deleted at the end.
  std::map<std::string, double> stored = ZELTO_TRY(read_times(connection, table));
  const std::string upsert = fmt::format(
      "INSERT INTO {} (id, at) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET at = excluded.at", table_name(table));
  for (const auto& [id, at] : times) {
    const auto found = stored.find(id);
    // Worked out before the erase below, which makes the iterator invalid.
    const bool same = found != stored.end() && found->second == at;
    if (found != stored.end()) stored.erase(found);  // what is left has left the map
    if (same) continue;
    Statement statement = ZELTO_TRY(connection.prepare(upsert));
    ZELTO_TRY_STATUS(statement.bind_all(id, at).run());
  }
  const std::string remove = fmt::format("DELETE FROM {} WHERE id = ?1", table_name(table));
  for (const auto& [id, at] : stored) {
    Statement statement = ZELTO_TRY(connection.prepare(remove));
    ZELTO_TRY_STATUS(statement.bind_all(id).run());
  }
  return ok_status();
}

// A roster stamp of 0 or less gives no row, so syncing deletes one that was stored. Machine stamps
// and unpaired times are written whatever their value.
std::map<std::string, double> applied_stamp_rows(const RosterState& state) {
  std::map<std::string, double> rows;
  if (state.roster_stamp > 0) rows.emplace(roster_stamp_id, state.roster_stamp);
  for (const auto& [device_id, stamp] : state.machine_stamps) {
    rows.emplace(std::string(machine_stamp_prefix) + device_id, stamp);
  }
  for (const auto& [device_id, at] : state.unpaired_devices) rows.emplace(std::string(unpaired_prefix) + device_id, at);
  return rows;
}

// The comparison happens inside the statement, so no earlier read is needed: a stored 5 stays 5
// when given 3 and becomes 8 when given 8. A missing row is inserted as given. The RosterState in
// memory is not touched, and a later write_rollback_marks sets the row to what that state holds.
Status raise_applied_stamp(LocalStore& store, std::string_view id, double stamp) {
  return store.write_transaction([&](Connection& connection) -> Status {
    Statement statement = ZELTO_TRY(connection.prepare(
        "INSERT INTO applied_stamps (id, at) VALUES (?1, ?2)\n"
        "ON CONFLICT(id) DO UPDATE SET at = max(at, excluded.at)"));
    return statement.bind_all(id, stamp).run();
  });
}

}  // namespace

// Expects a fresh state: machine stamps and unpaired times are added to what the maps already
// hold, and the roster stamp keeps its value when no row exists, whereas deleted_chats is
// replaced. The row "machine:abc" becomes the key "abc".
Status read_rollback_marks(Connection& connection, RosterState& state) {
  const std::map<std::string, double> stamps = ZELTO_TRY(read_times(connection, Table::applied_stamps));
  for (const auto& [id, at] : stamps) {
    if (id == roster_stamp_id) {
      state.roster_stamp = at;
    } else if (id.starts_with(machine_stamp_prefix)) {
      state.machine_stamps[id.substr(machine_stamp_prefix.size())] = at;
    } else if (id.starts_with(unpaired_prefix)) {
      state.unpaired_devices[id.substr(unpaired_prefix.size())] = at;
    }
  }
  state.deleted_chats = ZELTO_TRY(read_times(connection, Table::deleted_chats));
  return ok_status();
}

// Opens no transaction itself, so the caller must hold one for both tables to change together.
Status write_rollback_marks(Connection& connection, const RosterState& state) {
  ZELTO_TRY_STATUS(sync_times(connection, Table::applied_stamps, applied_stamp_rows(state)));
  return sync_times(connection, Table::deleted_chats, state.deleted_chats);
}

Status raise_roster_stamp(LocalStore& store, double stamp) { return raise_applied_stamp(store, roster_stamp_id, stamp); }

// Builds the same id as applied_stamp_rows, so both ways of writing reach the same row.
Status raise_machine_stamp(LocalStore& store, std::string_view device_id, double stamp) {
  return raise_applied_stamp(store, std::string(machine_stamp_prefix) + std::string(device_id), stamp);
}

}  // namespace zelto::store
