#include "runner/src/state/local_store/write_check.hpp"

namespace zelto::store {

Status check_store_writes(LocalStore& store) {
  return store.write_transaction([](sqlite::Connection& connection) -> Status {
    // SQLite writes the row even though no value changes: the commit needs
    // the space a real write needs first.
    sqlite::Statement touch = ZELTO_TRY(connection.prepare("UPDATE metadata SET last_seq = last_seq WHERE id = 1"));
    return touch.run();
  });
}

}  // namespace zelto::store
