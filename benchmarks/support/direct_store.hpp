// The peer side of the benchmarks that weigh a store write against the
// same SQLite calls made by hand: a database opened with the store's
// pragmas (its checkpoints run on a thread of their own, so none runs
// inside a commit here either) holding the store's outbox table, and the
// outbox INSERT in a transaction of its own, as the store queues an entry.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelto::bench {

inline void exec_sql(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

class DirectStore {
 public:
  // `kind`: the outbox entries' kind; `more_schema`: further tables.
  DirectStore(const std::string& path, const std::string& kind, const char* more_schema = "") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::abort();
    exec_sql(db_,
             "PRAGMA cache_size = -32768; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
             "PRAGMA journal_size_limit = 16777216; PRAGMA wal_autocheckpoint = 0;"
             "CREATE TABLE outbox (position INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL,"
             " kind TEXT NOT NULL, recipient TEXT, ciphertext BLOB NOT NULL, slot_name TEXT,"
             " slot_keep_first INTEGER NOT NULL DEFAULT 0, group_name TEXT);");
    exec_sql(db_, more_schema);
    const std::string insert = "INSERT INTO outbox (id, kind, recipient, ciphertext) VALUES (?1, '" + kind + "', ?2, ?3)";
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &queue_, nullptr) != SQLITE_OK) std::abort();
  }
  ~DirectStore() {
    sqlite3_finalize(queue_);
    sqlite3_close(db_);
  }
  DirectStore(const DirectStore&) = delete;
  DirectStore& operator=(const DirectStore&) = delete;

  sqlite3* db() const { return db_; }

  void queue(const std::string& id, const std::string& recipient, const std::vector<std::uint8_t>& ciphertext) {
    exec_sql(db_, "BEGIN IMMEDIATE");
    sqlite3_bind_text(queue_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(queue_, 2, recipient.data(), static_cast<int>(recipient.size()), SQLITE_STATIC);
    sqlite3_bind_blob(queue_, 3, ciphertext.data(), static_cast<int>(ciphertext.size()), SQLITE_STATIC);
    sqlite3_step(queue_);
    sqlite3_reset(queue_);
    exec_sql(db_, "COMMIT");
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* queue_ = nullptr;
};

}  // namespace zelto::bench
