// The database's settings and schema, applied on every open. Tables and
// indexes are created only when missing, so an existing database keeps its
// rows; a column added since is added to an older file's table, empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/connection.hpp"

namespace zelto::store {

inline constexpr int busy_timeout_ms = 5000;

// The connection's settings, run at every open.
extern const std::string_view settings_batch;
// The tables and their indexes, each `CREATE ... IF NOT EXISTS`.
extern const std::string_view tables_batch;

// The names of the tables and indexes that tables_batch creates, in its
// order; nullopt when one of its statements is not a `CREATE [UNIQUE]
// TABLE|INDEX IF NOT EXISTS name`. When the database holds every one of
// them, the batch would change nothing and need not run.
std::optional<std::vector<std::string>> tables_batch_names();

// Indexes that older files hold and this schema drops: an index on
// messages (chat_id, position) doubled the one the table's UNIQUE
// constraint makes, and every insert paid for both.
inline constexpr std::string_view retired_indexes[] = {"messages_chat_position"};

// The column of messages that an older file's table lacks.
inline constexpr std::string_view message_stamp_column = "changed_at";

// Whether the CREATE text that sqlite_master keeps for a table (the
// columns an ALTER added included) names `column` as a word.
bool names_column(std::string_view sql, std::string_view column);

// After the batch: the columns an older file's tables lack.
Status add_missing_columns(sqlite::Connection& connection);

// The database's user_version. It is written only when the file holds
// another: setting it starts a write, and an open that changes nothing
// should leave the file as it was (a one-shot command then syncs nothing).
inline constexpr int schema_version = 1;

}  // namespace zelto::store
