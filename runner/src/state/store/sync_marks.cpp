/*
 * Keeps named marks as rows of sync_marks, where a row's presence is the whole answer and nothing
 * here removes one.
 */
#include "runner/src/state/store/sync_marks.hpp"

namespace zelto::store {

Result<bool> has_sync_mark(LocalStore& store, std::string_view name) {
  return store.read_transaction([&](sqlite::Connection& connection) -> Result<bool> {
    sqlite::Statement find = ZELTO_TRY(connection.prepare("SELECT 1 FROM sync_marks WHERE name = ?1"));
    // The step's result tells whether a row was found, so a missing mark is false, not an error.
    return find.bind_all(name).step();
  });
}

Status set_sync_mark(LocalStore& store, std::string_view name) {
  return store.write_transaction([&](sqlite::Connection& connection) -> Status {
    // Setting a mark that is already there leaves it as it is and succeeds.
    sqlite::Statement insert = ZELTO_TRY(connection.prepare("INSERT OR IGNORE INTO sync_marks (name) VALUES (?1)"));
    return insert.bind_all(name).run();
  });
}

}  // namespace zelto::store
