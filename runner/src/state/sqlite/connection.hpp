// One SQLite connection, closed when it goes, with a cache of prepared
// statements keyed by their SQL text. A connection is used by one thread
// at a time; the store's lock sees to that.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/statement.hpp"

struct sqlite3;

namespace zelto::sqlite {

class Connection {
 public:
  // Opens the database file for reading and writing, creating it when it is
  // missing; a symbolic link at the path is refused. A failure is SQLite's
  // message ("unable to open database file"); later errors lead with the
  // file's path.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The statement for `sql`, compiled on its first use and kept. While one
  // handle of a text is out, another use of the same text gets a fresh
  // statement of its own.
  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs one statement (cached), ignoring its rows.
  Status execute(std::string_view sql);
  // Runs every statement of `sql` in order, uncached; the first failure
  // stops the batch and is returned.
  Status execute_batch(std::string_view sql);

  // How long a statement waits for another connection's lock before it
  // fails with "database is locked".
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // Rows changed by INSERT, UPDATE and DELETE since the connection opened.
  std::int64_t total_changes() const;
  // The rowid of the last row this connection inserted.
  std::int64_t last_insert_rowid() const;
  // False while a transaction is open; SQLite may end one by itself after
  // some errors.
  bool in_autocommit() const;

  sqlite3* handle() const { return database_; }

 private:
  struct Cache;
  explicit Connection(sqlite3* database);

  sqlite3* database_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

}  // namespace zelto::sqlite
