/*
 * Wraps one prepared SQLite statement: bind values, step through the rows, read the columns. A
 * bind returns the statement so calls can be chained, and a failed one is only remembered; step
 * reports it instead of running. The typed readers check the stored type and return an error
 * rather than let SQLite convert. When the handle goes, `in_use_` decides whether the statement
 * returns to its connection's cache or is finalized.
 */
#include "runner/src/state/sqlite/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "runner/src/state/sqlite/database_error.hpp"

namespace zelto::sqlite {
namespace {

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

Statement::Statement(sqlite3_stmt* statement, bool* in_use) : statement_(statement), in_use_(in_use) {}

// The source is left with null pointers, so its destructor does nothing and the statement is
// released once.
Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)),
      binding_error_(std::move(other.binding_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // What this handle held goes first, or it would stay marked in use or never be finalized.
    release();
    statement_ = std::exchange(other.statement_, nullptr);
    in_use_ = std::exchange(other.in_use_, nullptr);
    binding_error_ = std::move(other.binding_error_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (statement_ == nullptr) return;
  if (in_use_ != nullptr) {
    // Back to the cache, ready for its next use; a reset also ends the
    // statement's read of the database.
    sqlite3_reset(statement_);
    // A reset keeps the bound values, so they are cleared separately; otherwise the next user
    // would run with the old ones wherever it binds nothing.
    sqlite3_clear_bindings(statement_);
    *in_use_ = false;
  } else {
    // No flag means a statement outside the cache, which this handle alone has to finalize.
    sqlite3_finalize(statement_);
  }
  statement_ = nullptr;
  in_use_ = nullptr;
}

Error Statement::last_error() const { return database_error(sqlite3_db_handle(statement_)); }

Statement& Statement::check_binding(int result) {
  // The first failure is kept, since a later bind's error would hide the cause.
  if (result != SQLITE_OK && !binding_error_) binding_error_ = last_error();
  return *this;
}

Statement& Statement::refuse_binding(std::string_view fault) {
  if (!binding_error_) binding_error_ = Error(std::string(fault));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLite copies the bytes, so the caller's text may go before the step.
  return check_binding(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::bind(int index, std::int64_t value) {
  return check_binding(sqlite3_bind_int64(statement_, index, value));
}

Statement& Statement::bind(int index, double value) { return check_binding(sqlite3_bind_double(statement_, index, value)); }

Statement& Statement::bind(int index, std::nullptr_t) { return check_binding(sqlite3_bind_null(statement_, index)); }

Statement& Statement::bind(int index, Blob blob) {
  // An empty span may have a null pointer, which SQLite would bind as NULL; the zero-length
  // zeroblob keeps it an empty BLOB.
  if (blob.bytes.empty()) return check_binding(sqlite3_bind_zeroblob(statement_, index, 0));
  return check_binding(sqlite3_bind_blob64(statement_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  if (binding_error_) return *binding_error_;
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Taken before the reset, while the connection still holds this step's message.
  Error error = last_error();
  // A failed statement must be reset before its next use.
  sqlite3_reset(statement_);
  return error;
}

Status Statement::run() {
  for (;;) {
    Result<bool> row = step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) return ok_status();
  }
}

Error Statement::column_fault(int column, std::string_view expected) const {
  // SQLite may give no name when it runs out of memory; the column's number then stands in.
  const char* name = sqlite3_column_name(statement_, column);
  return Error("column " + std::string(name ? name : std::to_string(column)) + " holds " +
               std::string(type_name(sqlite3_column_type(statement_, column))) + ", expected " +
               std::string(expected));
}

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

Result<std::string_view> Statement::text(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) return column_fault(column, "TEXT");
  // The view points at SQLite's own memory: it is good until the next step or the statement's
  // release, so copy what must last longer.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string_view>();
  Result<std::string_view> got = text(column);
  if (!got.ok()) return std::move(got).error();
  return std::optional<std::string_view>(*got);
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return column_fault(column, "INTEGER");
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  Result<std::int64_t> got = integer(column);
  if (!got.ok()) return std::move(got).error();
  return std::optional<std::int64_t>(*got);
}

Result<double> Statement::real(int column) const {
  const int type = sqlite3_column_type(statement_, column);
  // A whole number may be stored as INTEGER and is taken too: 3 reads as 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return column_fault(column, "REAL");
  return sqlite3_column_double(statement_, column);
}

Result<std::span<const std::uint8_t>> Statement::blob(int column) const {
  if (sqlite3_column_type(statement_, column) != SQLITE_BLOB) return column_fault(column, "BLOB");
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite returns a null pointer for an empty BLOB, which becomes an empty span. As with text,
  // the bytes last only until the next step or release.
  return std::span<const std::uint8_t>(bytes, bytes ? static_cast<std::size_t>(size) : 0);
}

}  // namespace zelto::sqlite
