// The store's tables. Statements whose table varies format one of these
// names into their text; no other text ever is.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zelto::store {

// A new table needs an enumerator here, an entry in all_tables and a case in table_name. Since
// statements take their table name from this closed set, text from outside cannot end up in the
// place of a name.
enum class Table : std::uint8_t {
  metadata,
  devices,
  bots,
  chats,
  routines,
  group_deletes,
  blob_deletes,
  device_seen,
  applied_blobs,
  chat_history,
  messages,
  outbox,
  codemode_store,
  device_turns,
  sent_jobs,
  handled_records,
  applied_stamps,
  deleted_chats,
  removed_messages,
  begun_turns,
};

// The size is written out and must grow with the enum. Too many entries fail to compile, but too
// few do not: the places left over would be filled with value 0, which is Table::metadata, so that
// table would be listed twice.
inline constexpr std::array<Table, 20> all_tables = {
    Table::metadata,      Table::devices,      Table::bots,           Table::chats,        Table::routines,
    Table::group_deletes, Table::blob_deletes, Table::device_seen,    Table::applied_blobs, Table::chat_history,
    Table::messages,      Table::outbox,       Table::codemode_store, Table::device_turns, Table::sent_jobs,
    Table::handled_records, Table::applied_stamps, Table::deleted_chats, Table::removed_messages,
    Table::begun_turns,
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// missing case. The names are string literals, so the returned view stays valid for the whole run.
constexpr std::string_view table_name(Table table) {
  switch (table) {
    case Table::metadata: return "metadata";
    case Table::devices: return "devices";
    case Table::bots: return "bots";
    case Table::chats: return "chats";
    case Table::routines: return "routines";
    case Table::group_deletes: return "group_deletes";
    case Table::blob_deletes: return "blob_deletes";
    case Table::device_seen: return "device_seen";
    case Table::applied_blobs: return "applied_blobs";
    case Table::chat_history: return "chat_history";
    case Table::messages: return "messages";
    case Table::outbox: return "outbox";
    case Table::codemode_store: return "codemode_store";
    case Table::device_turns: return "device_turns";
    case Table::sent_jobs: return "sent_jobs";
    case Table::handled_records: return "handled_records";
    case Table::applied_stamps: return "applied_stamps";
    case Table::deleted_chats: return "deleted_chats";
    case Table::removed_messages: return "removed_messages";
    case Table::begun_turns: return "begun_turns";
  }
  // Reached only with a value that is none of the enumerators, such as one cast from a number.
  return "";
}

}  // namespace zelto::store
