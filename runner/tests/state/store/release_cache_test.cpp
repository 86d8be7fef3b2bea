/*
 * Fills a table in a temporary SQLite database, then checks that release_cache gives the cached
 * pages back. The cache size is read through the store's own connection before and after, and a
 * final count shows that the rows are still on disk.
 */
#include "runner/src/state/store/local_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::store {
namespace {

int cache_bytes(LocalStore& local) {
  return local.with_connection([](sqlite::Connection& connection) {
    int used = 0;
    int highest = 0;
    (void)sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
  });
}

// The pages a scan left cached are handed back, and the next call finds
// the rows again; handing back counts as no call of its own.
TEST(ReleaseCacheTest, TheCachedPagesGoAndTheRowsStay) {
  testing::TempFolder folder;
  Result<LocalStore> opened = open_local_store(folder.path() / "zelto.db");
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  LocalStore& local = *opened;
  const std::string filler(4000, 'x');
  local.with_connection([&](sqlite::Connection& connection) {
    ASSERT_TRUE(connection.execute("CREATE TABLE filler (body TEXT)").ok());
    // One transaction spares a commit for each of the 2000 inserts.
    ASSERT_TRUE(connection.execute("BEGIN").ok());
    for (int row = 0; row < 2000; ++row) {
      ASSERT_TRUE(connection.execute("INSERT INTO filler VALUES ('" + filler + "')").ok());
    }
    ASSERT_TRUE(connection.execute("COMMIT").ok());
  });
  const int filled = cache_bytes(local);
  // 2000 rows of 4000 bytes are about 8 MB, so more than 4 MiB must be cached. Without this check
  // the later comparison could pass with nothing to release.
  ASSERT_GT(filled, 4 << 20);

  // No with_connection call stands between the two readings of the counter, so a difference could
  // come from release_cache alone.
  const std::uint64_t calls = local.calls_made();
  local.release_cache();
  EXPECT_EQ(local.calls_made(), calls);
  EXPECT_LT(cache_bytes(local), filled / 8);
  const long long rows = local.with_connection([](sqlite::Connection& connection) {
    // Starting at -1 keeps a failed prepare or step from looking like a real count.
    long long count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), "SELECT count(*) FROM filler", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return count;
  });
  EXPECT_EQ(rows, 2000);
}

}  // namespace
}  // namespace zelto::store
