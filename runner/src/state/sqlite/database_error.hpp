// SQLite's last error on a connection, led by the database file's path so
// that a reader knows which file failed ("{path}: database or disk is
// full"); an in-memory database has no path and gives the bare message.
#pragma once

#include "base/src/base/error.hpp"

struct sqlite3;

namespace zelto::sqlite {

Error database_error(sqlite3* database);

}  // namespace zelto::sqlite
