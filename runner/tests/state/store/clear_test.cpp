// Emptying the store when the identity changes.
#include <gtest/gtest.h>

#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/store/tables.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

namespace fs = std::filesystem;
using testing::execute_sql;
using testing::query_integer;
using testing::StoreFolder;

// Saves a sample roster, then adds rows by raw SQL for tables the roster save may leave empty. The
// ASSERT inside returns only from this helper; the calling test goes on.
void fill_every_table(LocalStore& store) {
  ASSERT_TRUE(save_roster_tables(store, testing::sample_state()).ok());
  execute_sql(store,
              "INSERT INTO chat_history VALUES ('chat-1', 5);"
              "INSERT INTO messages VALUES ('m', 'chat-1', 1, 1, 1, 'you', NULL, 'text', 1, 1, '{}', NULL);"
              "INSERT INTO outbox (id, kind, ciphertext) VALUES ('o', 'chat', x'01');"
              "INSERT INTO codemode_store VALUES ('chat-1', 'bot-1', 'k', '1');"
              "INSERT INTO device_turns VALUES ('dev-b', '[]');"
              "INSERT INTO sent_jobs VALUES ('job-1', 'chat-1', 'bot-1', NULL, 'dev-b', 1.5);"
              "INSERT INTO handled_records VALUES ('dev-b', 'job-1', 'job', 1.5);"
              "INSERT INTO removed_messages VALUES ('m-gone', 1.5);"
              "INSERT INTO begun_turns VALUES ('job-2', 'chat-1', 'bot-1', 1.5);");
  // Going over all_tables makes a table added there without a row here fail, instead of letting
  // the emptiness checks below pass on a table that was empty all along.
  for (Table table : all_tables) {
    EXPECT_GT(query_integer(store, "SELECT count(*) FROM " + std::string(table_name(table))), 0)
        << table_name(table);
  }
}

TEST(ClearLocalStore, EmptiesEveryTableButScriptValuesAndTruncatesTheLog) {
  StoreFolder folder;
  fill_every_table(folder.store());
  // The log must hold bytes before the clear, or the size of 0 checked at the end would prove
  // nothing.
  ASSERT_GT(fs::file_size(folder.database().string() + "-wal"), 0u);
  ASSERT_TRUE(clear_local_store(folder.store()).ok());
  for (Table table : all_tables) {
    const auto rows = query_integer(folder.store(), "SELECT count(*) FROM " + std::string(table_name(table)));
    // The script value inserted for bot-1 must survive, so codemode_store keeps its 1 row while
    // the other tables count 0.
    EXPECT_EQ(rows, table == Table::codemode_store ? 1 : 0) << table_name(table);
  }
  // file_size throws for a missing file, so this asks for a log that is still there with length 0,
  // not for a deleted one.
  EXPECT_EQ(fs::file_size(folder.database().string() + "-wal"), 0u);
  // The store stays open and loads as new.
  const auto loaded = load_local_store(folder.store());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, RosterState{});
  EXPECT_TRUE(save_roster_tables(folder.store(), testing::sample_state(2)).ok());
}

TEST(ClearLocalStore, ACheckpointKeptBusyByAReaderIsLoggedNotReturned) {
  StoreFolder folder;
  fill_every_table(folder.store());
  // A second connection is needed: the snapshot has to belong to another connection than the one
  // that clears.
  LocalStore reader = folder.open_again();
  // Waiting out the reader would take the whole busy time-out.
  folder.store().with_connection([](sqlite::Connection& c) { c.set_busy_timeout(std::chrono::milliseconds(20)); });
  testing::LogCapture log;
  // The Status of the clear comes back through the reader's transaction, so one check covers both.
  const Status cleared = reader.read_transaction([&](sqlite::Connection& c) -> Status {
    // The reader holds its snapshot of the log while the other connection
    // empties the tables and checkpoints.
    auto count = c.prepare("SELECT count(*) FROM bots");
    // In SQLite's log mode a deferred transaction takes its snapshot at its first read, so the
    // step is what pins the log.
    if (!count.ok() || !count->step().ok()) return fail("reading");
    return clear_local_store(folder.store());
  });
  ASSERT_TRUE(cleared.ok()) << cleared.error().full_text();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("emptied store's log is still in use; not truncated"), std::string::npos);
  // The rows are gone for new reads even though the log could not be truncated.
  EXPECT_EQ(query_integer(folder.store(), "SELECT count(*) FROM bots"), 0);
}

}  // namespace
}  // namespace zelto::store
