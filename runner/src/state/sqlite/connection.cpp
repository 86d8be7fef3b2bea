#include "runner/src/state/sqlite/connection.hpp"

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "runner/src/state/sqlite/database_error.hpp"

namespace zelto::sqlite {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct CachedStatement {
  sqlite3_stmt* statement = nullptr;
  bool in_use = false;
};

// SQLite counts every allocation under a process-wide mutex for
// sqlite3_memory_used(), which nothing here reads: a one-shot command made
// about 2,500 of those locked calls reading the schema and its rows. The
// setting only takes before SQLite initialises, which the first open does;
// after that SQLite refuses it and keeps counting, which is harmless.
void stop_counting_memory_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Error database_error(sqlite3* database) {
  const char* file = sqlite3_db_filename(database, "main");
  if (file == nullptr || *file == '\0') return Error(sqlite3_errmsg(database));
  return Error(std::string(file) + ": " + sqlite3_errmsg(database));
}

struct Connection::Cache {
  // Nodes of an unordered_map stay put, so handles may point at `in_use`.
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements;

  ~Cache() {
    for (auto& [sql, cached] : statements) sqlite3_finalize(cached.statement);
  }
};

Connection::Connection(sqlite3* database) : database_(database), cache_(std::make_unique<Cache>()) {}

Connection::Connection(Connection&& other) noexcept
    : database_(std::exchange(other.database_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    cache_.reset();
    if (database_ != nullptr) sqlite3_close_v2(database_);
    database_ = std::exchange(other.database_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  cache_.reset();  // statements first: a connection with statements stays open
  if (database_ != nullptr) sqlite3_close_v2(database_);
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  stop_counting_memory_once();
  sqlite3* database = nullptr;
  // Multi-thread mode: one user at a time, which the store's lock ensures,
  // so SQLite's own per-connection mutex is not needed.
  const int result = sqlite3_open_v2(path.c_str(), &database,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                     nullptr);
  if (result != SQLITE_OK) {
    // The caller names the file it opened.
    Error error = database != nullptr ? Error(sqlite3_errmsg(database)) : Error(sqlite3_errstr(result));
    sqlite3_close_v2(database);
    return error;
  }
  return Connection(database);
}

Result<Statement> Connection::prepare(std::string_view sql) {
  auto found = cache_->statements.find(sql);
  if (found != cache_->statements.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Statement(found->second.statement, &found->second.in_use);
  }
  sqlite3_stmt* statement = nullptr;
  const unsigned flags = found == cache_->statements.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  if (sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()), flags, &statement, nullptr) !=
      SQLITE_OK) {
    return database_error(database_);
  }
  if (found != cache_->statements.end()) return Statement(statement, nullptr);
  auto [inserted, _] = cache_->statements.emplace(std::string(sql), CachedStatement{statement, true});
  return Statement(statement, &inserted->second.in_use);
}

Status Connection::execute(std::string_view sql) {
  Result<Statement> statement = prepare(sql);
  if (!statement.ok()) return std::move(statement).error();
  return statement->run();
}

Status Connection::execute_batch(std::string_view sql) {
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(database_, next, static_cast<int>(end - next), &raw, &tail) != SQLITE_OK) {
      return database_error(database_);
    }
    next = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement statement(raw, nullptr);
    ZELTO_TRY_STATUS(statement.run());
  }
  return ok_status();
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(database_, static_cast<int>(timeout.count()));
}

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(database_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(database_); }

bool Connection::in_autocommit() const { return sqlite3_get_autocommit(database_) != 0; }

}  // namespace zelto::sqlite
