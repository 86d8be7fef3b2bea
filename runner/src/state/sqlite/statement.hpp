// One prepared SQLite statement: values bound by number (?1, ?2, ...), never
// formatted into the text; rows read with their column types checked.
//
//   auto statement = ZELTO_TRY(connection.prepare("SELECT id, position FROM bots WHERE id = ?1"));
//   statement.bind(1, id);
//   while (ZELTO_TRY(statement.step())) {
//     std::string_view got = ZELTO_TRY(statement.text(0));
//     std::int64_t position = ZELTO_TRY(statement.integer(1));
//   }
//
// A statement from the connection's cache is reset and its bindings cleared
// when the handle goes; the compiled form stays for the next use.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

struct sqlite3_stmt;

namespace zelto::sqlite {

// Bytes for a BLOB parameter (a span alone would be ambiguous with text).
struct Blob {
  std::span<const std::uint8_t> bytes;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1. A binding that SQLite refuses is reported by
  // the next step().
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, bool flag) { return bind(index, std::int64_t{flag ? 1 : 0}); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, Blob blob);
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>)
  Statement& bind(int index, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(INT64_MAX)) return refuse_binding("an integer is too large to store");
    }
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Runs the statement to its next row: true when a row is ready, false when
  // it is done. A failure is SQLite's message.
  Result<bool> step();
  // Steps until done (statements that give no rows, or whose rows are not
  // wanted).
  Status run();

  // Columns of the current row, from 0. Each checks the stored type: a value
  // of another type (text in an INTEGER column, say) is an error, never
  // converted. real() also takes an INTEGER, as a number.
  Result<std::string_view> text(int column) const;
  Result<std::optional<std::string_view>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;
  Result<double> real(int column) const;
  Result<std::span<const std::uint8_t>> blob(int column) const;
  bool is_null(int column) const;

  sqlite3_stmt* handle() const { return statement_; }

 private:
  friend class Connection;
  // With `in_use`, the statement belongs to the connection's cache and this
  // handle clears the flag when it goes; without, it is finalized here.
  Statement(sqlite3_stmt* statement, bool* in_use);

  Statement& check_binding(int result);
  Statement& refuse_binding(std::string_view fault);
  Error column_fault(int column, std::string_view expected) const;
  Error last_error() const;
  void release();

  sqlite3_stmt* statement_ = nullptr;
  bool* in_use_ = nullptr;
  std::optional<Error> binding_error_;
};

}  // namespace zelto::sqlite
