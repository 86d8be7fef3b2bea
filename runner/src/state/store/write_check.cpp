#include "runner/src/state/store/write_check.hpp"

#include <filesystem>
#include <system_error>

namespace zelto::store {
namespace {

// The drive's room as this user may use it; a drive that does not tell
// counts as roomy, and the write below decides.
Status check_room(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(path.parent_path(), error);
  if (error || space.available >= min_store_room_bytes) return ok_status();
  return Error(path.string() + ": database or disk is full (less than 1 MiB free on its drive)");
}

}  // namespace

Status check_store_writes(LocalStore& store) {
  ZELTO_TRY_STATUS(check_room(store.path()));
  return store.write_transaction([](sqlite::Connection& connection) -> Status {
    // SQLite writes the row even though no value changes: the commit needs
    // the space a real write needs first.
    sqlite::Statement touch = ZELTO_TRY(connection.prepare("UPDATE metadata SET last_seq = last_seq WHERE id = 1"));
    return touch.run();
  });
}

}  // namespace zelto::store
