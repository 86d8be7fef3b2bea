// Checkpoints on their own thread: the log is still written back, and no
// committed row is lost, also when a long read pins the log meanwhile and
// holds off the restart that a writer past the forced size waits for.
#include "runner/src/state/store/checkpointer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

// Each row fills about one page of the log.
constexpr std::string_view kInsertRow = "INSERT INTO scratch(body) VALUES (hex(randomblob(1800)))";

void expect_ok(const Status& status) { ASSERT_TRUE(status.ok()) << status.error().full_text(); }

std::int64_t count_rows(sqlite::Connection& connection) {
  Result<sqlite::Statement> count = connection.prepare("SELECT count(*) FROM scratch");
  EXPECT_TRUE(count.ok());
  Result<bool> row = count->step();
  EXPECT_TRUE(row.ok() && *row);
  return count->integer(0).value_or(-1);
}

TEST(Checkpointer, WritesTheLogBackWhileTheWriterOnlyCommits) {
  testing::TempFolder folder;
  const std::filesystem::path database = folder.path() / "db.sqlite3";
  Result<sqlite::Connection> writer = sqlite::Connection::open(database);
  ASSERT_TRUE(writer.ok());
  expect_ok(writer->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE scratch(id INTEGER PRIMARY KEY, body TEXT);"));
  Result<std::unique_ptr<Checkpointer>> checkpointer = Checkpointer::start(database);
  ASSERT_TRUE(checkpointer.ok()) << checkpointer.error().full_text();
  (*checkpointer)->attach(*writer);

  // Batches of more than a threshold each: unchecked, the log would grow
  // to all of them (a page or more per row); written back after each
  // batch, it restarts and stays within about one (two pages a row).
  constexpr int kBatches = 8;
  constexpr int kRowsPerBatch = Checkpointer::kLogPages + 300;
  for (int batch = 0; batch < kBatches; ++batch) {
    for (int row = 0; row < kRowsPerBatch; ++row) expect_ok(writer->execute(kInsertRow));
    (*checkpointer)->wait_idle();
  }
  const auto log_bytes = std::filesystem::file_size(database.string() + "-wal");
  EXPECT_LT(log_bytes, 4u * kRowsPerBatch * 4096) << "the log was not written back";
  EXPECT_EQ(count_rows(*writer), kBatches * kRowsPerBatch);
  Checkpointer::detach(*writer);
}

TEST(Checkpointer, TheLogStaysBoundedUnderAWriterThatNeverPauses) {
  testing::TempFolder folder;
  const std::filesystem::path database = folder.path() / "db.sqlite3";
  Result<sqlite::Connection> writer = sqlite::Connection::open(database);
  ASSERT_TRUE(writer.ok());
  expect_ok(writer->execute_batch(
      "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 16777216;"
      "PRAGMA busy_timeout = 5000;"
      "CREATE TABLE scratch(id INTEGER PRIMARY KEY, body TEXT);"));
  Result<std::unique_ptr<Checkpointer>> checkpointer = Checkpointer::start(database);
  ASSERT_TRUE(checkpointer.ok()) << checkpointer.error().full_text();
  (*checkpointer)->attach(*writer);

  // About a page a row: seven times the restart size in all,
  // committed back to back, so no passive checkpoint ever catches up.
  const int rows = static_cast<int>(7 * Checkpointer::kRestartLogBytes / 4096);
  std::uintmax_t largest = 0;
  for (int row = 0; row < rows; ++row) {
    expect_ok(writer->execute(kInsertRow));
    if (row % 256 == 0) largest = std::max(largest, std::filesystem::file_size(database.string() + "-wal"));
  }
  std::cout << "largest log: " << largest / 1024 << " KiB\n";
  EXPECT_LE(largest, 128u << 20) << "the log was never restarted";
  EXPECT_EQ(count_rows(*writer), rows);
  Checkpointer::detach(*writer);
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A store whose commits leave little in the log, as a one-shot command's
// do, runs no checkpoint thread; the first commit that asks for a
// checkpoint starts it, and closing the store stops it.
TEST(Checkpointer, TheStoreStartsItAtTheFirstCommitThatAsks) {
  testing::TempFolder folder;
  const std::filesystem::path database = folder.path() / "zelto.sqlite3";
  const int before = thread_count();
  {
    Result<LocalStore> store = open_local_store(database);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    testing::execute_sql(*store, "CREATE TABLE scratch(id INTEGER PRIMARY KEY, body TEXT)");
    for (int row = 0; row < 20; ++row) testing::execute_sql(*store, kInsertRow);
    EXPECT_EQ(thread_count(), before);
    expect_ok(store->write_transaction([](sqlite::Connection& c) -> Status {
      for (int row = 0; row < Checkpointer::kLogPages; ++row) ZELTO_TRY_STATUS(c.execute(kInsertRow));
      return ok_status();
    }));
    EXPECT_EQ(thread_count(), before + 1);
  }
  EXPECT_EQ(thread_count(), before);
  Result<LocalStore> reopened = open_local_store(database);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(testing::query_integer(*reopened, "SELECT count(*) FROM scratch"), 20 + Checkpointer::kLogPages);
}

TEST(Checkpointer, RowsCommittedWhileAReadPinsTheLogSurviveAReopen) {
  testing::TempFolder folder;
  const std::filesystem::path database = folder.path() / "zelto.sqlite3";
  // Past the size from which a commit waits for a restart, which the read
  // holds off: the writer goes on, waiting for a try at most once a while.
  constexpr int kRows = static_cast<int>(Checkpointer::kForceRestartLogBytes / 4096) + Checkpointer::kLogPages;
  {
    Result<LocalStore> store = open_local_store(database);
    ASSERT_TRUE(store.ok()) << store.error().full_text();
    testing::execute_sql(*store, "CREATE TABLE scratch(id INTEGER PRIMARY KEY, body TEXT)");
    testing::execute_sql(*store, kInsertRow);
    std::atomic<bool> pinned{false};
    std::atomic<bool> release{false};
    std::thread reader([&] {
      const Result<std::int64_t> seen = store->snapshot_read([&](sqlite::Connection& c) -> Result<std::int64_t> {
        const std::int64_t rows = count_rows(c);  // the read's snapshot starts here
        pinned = true;
        while (!release) std::this_thread::yield();
        return rows;
      });
      ASSERT_TRUE(seen.ok());
      EXPECT_EQ(*seen, 1) << "the read saw later commits";
    });
    while (!pinned) std::this_thread::yield();
    for (int row = 1; row < kRows; ++row) {
      expect_ok(store->write_transaction([](sqlite::Connection& c) { return c.execute(kInsertRow); }));
    }
    release = true;
    reader.join();
    // Commits after the read let the checkpoints copy everything.
    for (int row = 0; row < 10; ++row) testing::execute_sql(*store, kInsertRow);
  }
  Result<LocalStore> reopened = open_local_store(database);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(testing::query_integer(*reopened, "SELECT count(*) FROM scratch"), kRows + 10);
  EXPECT_EQ(testing::query_text(*reopened, "SELECT integrity_check FROM pragma_integrity_check"), "'ok'");
}

}  // namespace
}  // namespace zelto::store
