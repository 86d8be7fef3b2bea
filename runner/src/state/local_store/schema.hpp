// The database's settings and schema, applied on every open. Tables and
// indexes are created only when missing, so an existing database keeps its
// rows; a column added since is added to an older file's table, empty.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/connection.hpp"

namespace zelto::store {

inline constexpr int busy_timeout_ms = 5000;

// One text: the settings, the tables and their indexes.
extern const std::string_view schema_batch;

// After the batch: the columns an older file's tables lack.
Status add_missing_columns(sqlite::Connection& connection);

// The database's user_version. It is written only when the file holds
// another: setting it starts a write, and an open that changes nothing
// should leave the file as it was (a one-shot command then syncs nothing).
inline constexpr int schema_version = 1;

}  // namespace zelto::store
