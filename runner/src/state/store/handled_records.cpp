#include "runner/src/state/store/handled_records.hpp"

#include <algorithm>
#include <cstdint>

namespace zelto::store {

using sqlite::Connection;
using sqlite::Statement;

Result<bool> record_handled_once(LocalStore& store, std::string_view signer, std::string_view id,
                                 std::string_view kind, double now, const ReplayWindow& window) {
  // A record accepted now may carry a time up to `ahead` in the future, and
  // stays acceptable until `back` past that: its pair must outlive both, or
  // a replay could come back inside the window once the pair was pruned.
  const double oldest_kept = now - static_cast<double>((window.back + window.ahead).count());
  return store.write_transaction([&](Connection& connection) -> Result<bool> {
    Statement prune = ZELTO_TRY(
        connection.prepare("DELETE FROM handled_records WHERE kind = ?1 AND handled_at < ?2"));
    ZELTO_TRY_STATUS(prune.bind_all(kind, oldest_kept).run());
    Statement insert = ZELTO_TRY(connection.prepare(
        "INSERT OR IGNORE INTO handled_records (signer, id, kind, handled_at) VALUES (?1, ?2, ?3, ?4)"));
    const std::int64_t changes_before = connection.total_changes();
    ZELTO_TRY_STATUS(insert.bind_all(signer, id, kind, now).run());
    if (connection.total_changes() == changes_before) return false;
    // Beyond the cap the oldest pairs of the kind go first. Finding them
    // walks the kind's pairs, so a large cap is checked at every 1/256th
    // of it: the table then holds at most that many pairs more.
    const auto check_every = std::max<std::int64_t>(1, static_cast<std::int64_t>(window.most / 256));
    if (connection.last_insert_rowid() % check_every != 0) return true;
    Statement cap = ZELTO_TRY(connection.prepare(
        "DELETE FROM handled_records WHERE kind = ?1 AND rowid IN (SELECT rowid FROM handled_records WHERE kind = ?1 "
        "ORDER BY handled_at DESC, rowid DESC LIMIT -1 OFFSET ?2)"));
    ZELTO_TRY_STATUS(cap.bind_all(kind, static_cast<std::int64_t>(window.most)).run());
    return true;
  });
}

}  // namespace zelto::store
