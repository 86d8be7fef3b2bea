/*
 * Keeps the queue of outgoing blobs in the outbox table, ordered by its position column. Queue
 * rows are written through put_outbox_entry, either alone or in one transaction with the roster
 * rows they belong to. Reading takes the lowest position and leaves the row in place, so a caller
 * peeks, uploads and then removes by id. A row stays queued until it is deleted by id or along
 * with its group.
 */
#include "runner/src/state/store/outbox.hpp"

#include <utility>

#include "runner/src/state/store/chat_row_memo.hpp"
#include "runner/src/state/store/roster_tables.hpp"

namespace zelto::store {
namespace {

using sqlite::Blob;
using sqlite::Connection;
using sqlite::Statement;

// The position is left out, so the table assigns it. Both insert paths below bind their values in
// this column order.
constexpr std::string_view insert_entry_sql =
    "INSERT INTO outbox (id, kind, recipient, ciphertext, slot_name, slot_keep_first, group_name)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Columns are read by number, so a SELECT must list these seven first and in this order;
// peek_outbox_after puts position behind them as column 7. The ciphertext bytes are copied out of
// the span, so the entry owns them once the statement moves on.
Result<OutboxEntry> read_entry(const Statement& row) {
  OutboxEntry entry;
  entry.id = ZELTO_TRY(row.text(0));
  entry.kind = ZELTO_TRY(row.text(1));
  if (auto recipient = ZELTO_TRY(row.optional_text(2))) entry.recipient = std::string(*recipient);
  const std::span<const std::uint8_t> ciphertext = ZELTO_TRY(row.blob(3));
  entry.ciphertext.assign(ciphertext.begin(), ciphertext.end());
  if (auto slot = ZELTO_TRY(row.optional_text(4))) entry.slot_name = std::string(*slot);
  entry.slot_keep_first = ZELTO_TRY(row.integer(5)) != 0;
  if (auto group = ZELTO_TRY(row.optional_text(6))) entry.group_name = std::string(*group);
  return entry;
}

}  // namespace

// The roster rows and the queue row commit together: no blob waits for a state that was not saved,
// and no saved state lacks its blob.
Status queue_outbox_blob(LocalStore& store, const OutboxEntry& entry, const RosterState& state) {
  return store.write_transaction([&](Connection& connection) -> Status {
    ZELTO_TRY_STATUS(write_metadata_row(connection, state));
    ZELTO_TRY_STATUS(sync_json_table(connection, Table::devices, device_rows(state.devices)));
    ZELTO_TRY_STATUS(sync_json_table(connection, Table::chats, store.chat_row_memo().rows(state.chats)));
    return write_outbox_rows(connection, std::span(&entry, 1));
  });
}

// Even one row needs the transaction, because put_outbox_entry looks the slot up and then writes,
// and both steps must see the same queue.
Status queue_addressed_outbox_blob(LocalStore& store, const OutboxEntry& entry) {
  return store.write_transaction([&](Connection& connection) { return put_outbox_entry(connection, entry); });
}

// Stops at the first failure. Rows written before it are undone only when the caller's transaction
// rolls back, so the status must be passed on.
Status write_outbox_rows(Connection& connection, std::span<const OutboxEntry> entries) {
  for (const OutboxEntry& entry : entries) {
    ZELTO_TRY_STATUS(record_applied_blob(connection, entry.id));
    ZELTO_TRY_STATUS(put_outbox_entry(connection, entry));
  }
  return ok_status();
}

// With rows at positions 1 (no slot), 2 (slot s) and 3 (no slot), a new entry for s rewrites row 2
// and is still read before row 3, while an entry without a slot goes in behind row 3.
Status put_outbox_entry(Connection& connection, const OutboxEntry& entry) {
  const Blob ciphertext{entry.ciphertext};
  if (!entry.slot_name) {
    Statement insert = ZELTO_TRY(connection.prepare(insert_entry_sql));
    // The flag is bound as false whatever the entry holds, so an entry with it set but no slot
    // reads back with it cleared.
    return insert.bind_all(entry.id, entry.kind, entry.recipient, ciphertext, nullptr, false, entry.group_name).run();
  }
  Statement find = ZELTO_TRY(connection.prepare("SELECT position FROM outbox WHERE slot_name = ?1"));
  find.bind_all(*entry.slot_name);
  if (!ZELTO_TRY(find.step())) {
    Statement insert = ZELTO_TRY(connection.prepare(insert_entry_sql));
    return insert
        .bind_all(entry.id, entry.kind, entry.recipient, ciphertext, *entry.slot_name, entry.slot_keep_first,
                  entry.group_name)
        .run();
  }
  const std::int64_t position = ZELTO_TRY(find.integer(0));
  // The row is found by position because its id is among the columns that change. A later removal
  // by the old id then matches nothing.
  Statement replace = ZELTO_TRY(connection.prepare(
      "UPDATE outbox SET id = ?1, kind = ?2, recipient = ?3, ciphertext = ?4, slot_name = ?5,\n"
      "  slot_keep_first = ?6, group_name = ?7\n"
      "WHERE position = ?8"));
  return replace
      .bind_all(entry.id, entry.kind, entry.recipient, ciphertext, *entry.slot_name, entry.slot_keep_first,
                entry.group_name, position)
      .run();
}

// Starting from 0 finds the oldest row because queue positions lie above 0.
Result<std::optional<OutboxEntry>> peek_outbox(LocalStore& store) {
  std::optional<QueuedOutboxEntry> oldest = ZELTO_TRY(peek_outbox_after(store, 0));
  if (!oldest) return std::optional<OutboxEntry>();
  return std::optional<OutboxEntry>(std::move(oldest->entry));
}

// The comparison is strict, so passing the last returned position walks the queue without removing
// anything: with rows at 2, 5 and 9, 0 gives 2, 2 gives 5 and 9 gives none. A slot rewritten at a
// position already passed is not met again in that walk.
Result<std::optional<QueuedOutboxEntry>> peek_outbox_after(LocalStore& store, std::int64_t position) {
  return store.with_connection([&](Connection& connection) -> Result<std::optional<QueuedOutboxEntry>> {
    Statement oldest = ZELTO_TRY(connection.prepare(
        "SELECT id, kind, recipient, ciphertext, slot_name, slot_keep_first, group_name, position\n"
        "FROM outbox WHERE position > ?1 ORDER BY position LIMIT 1"));
    oldest.bind_all(position);
    if (!ZELTO_TRY(oldest.step())) return std::optional<QueuedOutboxEntry>();
    QueuedOutboxEntry queued;
    queued.entry = ZELTO_TRY(read_entry(oldest));
    queued.position = ZELTO_TRY(oldest.integer(7));
    return std::optional<QueuedOutboxEntry>(std::move(queued));
  });
}

Status remove_outbox_entry(LocalStore& store, std::string_view id, const RosterState& state) {
  const std::string ids[] = {std::string(id)};
  return remove_outbox_entries(store, ids, state);
}

// The metadata row is written even when the list is empty or none of the ids is queued. A repeated
// id deletes nothing the second time.
Status remove_outbox_entries(LocalStore& store, std::span<const std::string> ids, const RosterState& state) {
  return store.write_transaction([&](Connection& connection) -> Status {
    ZELTO_TRY_STATUS(write_metadata_row(connection, state));
    for (const std::string& id : ids) {
      Statement remove = ZELTO_TRY(connection.prepare("DELETE FROM outbox WHERE id = ?1"));
      ZELTO_TRY_STATUS(remove.bind_all(id).run());
    }
    return ok_status();
  });
}

// A single DELETE is atomic by itself, and no roster state is written with it. A NULL group_name
// never equals the parameter, which is what keeps ungrouped rows.
Status drop_outbox_group(LocalStore& store, std::string_view group_name) {
  return store.with_connection([&](Connection& connection) -> Status {
    Statement drop = ZELTO_TRY(connection.prepare("DELETE FROM outbox WHERE group_name = ?1"));
    return drop.bind_all(group_name).run();
  });
}

}  // namespace zelto::store
