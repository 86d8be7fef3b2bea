/*
 * Ends a begun transaction by COMMIT or ROLLBACK, with open_ telling whether this handle still
 * owes that end.
 */
#include "runner/src/state/sqlite/transaction.hpp"

#include <utility>

namespace zelto::sqlite {

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  ZELTO_TRY_STATUS(connection.execute(kind == TransactionKind::write ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(connection);
}

// Clears the source's open_, so its destructor can't roll back what the new handle now holds.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (open_) roll_back();
}

Status Transaction::commit() {
  open_ = false;
  Status committed = connection_->execute("COMMIT");
  if (!committed.ok()) {
    // roll_back() returns at once unless open_ is set, and a COMMIT refused as busy leaves the
    // transaction open.
    open_ = true;
    roll_back();
  }
  return committed;
}

void Transaction::roll_back() {
  if (!open_) return;
  open_ = false;
  if (!connection_->in_autocommit()) (void)connection_->execute("ROLLBACK");
}

}  // namespace zelto::sqlite
