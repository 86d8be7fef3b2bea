// A transaction on one connection, rolled back unless it was committed.
//
//   Status saved = run_transaction(connection, TransactionKind::write, [&](Connection& c) -> Status {
//     ZELTO_TRY_STATUS(c.execute("DELETE FROM bots"));
//     return ok_status();
//   });
#pragma once

#include <type_traits>
#include <utility>

#include "base/src/base/result.hpp"
#include "runner/src/state/sqlite/connection.hpp"

namespace zelto::sqlite {

enum class TransactionKind {
  // BEGIN IMMEDIATE: takes the write lock at once (waiting out the busy
  // time-out), so no statement inside fails half-way because another
  // process wrote since this one began reading.
  write,
  // BEGIN: one consistent snapshot for several reads; takes no write lock.
  read,
};

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when neither committed nor already ended by SQLite.
  ~Transaction();

  // COMMIT. When it fails, the transaction is rolled back (unless SQLite
  // ended it already) and the commit's error returned.
  Status commit();
  // ROLLBACK, unless SQLite ended the transaction itself; its own failure is
  // ignored, since the caller reports the error that led here.
  void roll_back();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool open_ = true;
};

// Runs `body(connection)` (giving a Status or a Result) in a transaction of
// `kind`: commits when it succeeds, rolls back when it or the commit fails,
// and returns the first error.
template <class Body>
auto run_transaction(Connection& connection, TransactionKind kind, Body&& body)
    -> std::invoke_result_t<Body&, Connection&> {
  Result<Transaction> transaction = Transaction::begin(connection, kind);
  if (!transaction.ok()) return std::move(transaction).error();
  auto outcome = body(connection);
  if (!outcome.ok()) {
    transaction->roll_back();
    return outcome;
  }
  Status committed = transaction->commit();
  if (!committed.ok()) return std::move(committed).error();
  return outcome;
}

}  // namespace zelto::sqlite
