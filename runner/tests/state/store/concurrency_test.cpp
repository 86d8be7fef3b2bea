// Several connections on one database, as a serve and a one-shot command
// have, and the store lock's one rule for exceptions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/src/base/logger.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/scoped_temp_root.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::StoreFolder;

// A loaded state is whole when it is exactly one of the saved generations.
void expect_whole(const RosterState& loaded) {
  // The loader can run before the first save has committed, so an empty state is a valid result.
  if (loaded == RosterState{}) return;
  // last_seq says which generation to compare with. A load that mixed rows of generation 7 with
  // the last_seq of 8 would be compared with sample_state(8) and fail.
  EXPECT_EQ(loaded, testing::sample_state(static_cast<int>(loaded.last_seq))) << "a torn load";
}

TEST(StoreConcurrency, TwoConnectionsSaveAndLoadWithoutTearing) {
  StoreFolder folder;
  LocalStore other = folder.open_again();
  std::atomic<bool> done{false};
  std::thread loader([&] {
    // The loader opens its own connection, so three connections work on the database at once: two
    // that save and one that loads.
    LocalStore reader = folder.open_again();
    while (!done.load()) {
      Result<RosterState> loaded = load_local_store(reader);
      // An ASSERT in a lambda returns from the lambda only, which here ends the loader thread.
      ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
      expect_whole(*loaded);
    }
  });
  std::thread first([&] {
    // This writer saves the odd generations 1 to 399 and the other the even ones 2 to 400, so a
    // loaded generation also tells which connection saved it.
    for (int g = 1; g <= 400; g += 2) {
      const Status saved = save_roster_tables(folder.store(), testing::sample_state(g));
      EXPECT_TRUE(saved.ok()) << saved.error().full_text();
    }
  });
  std::thread second([&] {
    for (int g = 2; g <= 400; g += 2) {
      const Status saved = save_roster_tables(other, testing::sample_state(g));
      EXPECT_TRUE(saved.ok()) << saved.error().full_text();
    }
  });
  first.join();
  second.join();
  // Set only after both writers are joined, so the loader keeps loading for as long as there are
  // saves to collide with.
  done = true;
  loader.join();
  Result<RosterState> last = load_local_store(folder.store());
  ASSERT_TRUE(last.ok());
  // Each writer ends with its own highest generation, and the last commit of all is the last one
  // of either writer: 399 or 400, depending on which thread finished later.
  EXPECT_TRUE(last->last_seq == 399 || last->last_seq == 400) << last->last_seq;
  expect_whole(*last);
}

// The other processes are this binary started again, not forks: a fork of
// this process (which has threads) must not start any, and a store starts
// its checkpoint thread.
constexpr const char* kDatabaseVariable = "ZELTO_TEST_STORE_DATABASE";
// Carries the id prefix that keeps the rows of two appending children apart; the child that saves
// generations does not read it.
constexpr const char* kWriterVariable = "ZELTO_TEST_STORE_WRITER";

// Throws on failure because the ASSERT macros work only in functions that return void.
LocalStore open_store_of_environment() {
  const char* database = std::getenv(kDatabaseVariable);
  if (database == nullptr) throw std::runtime_error("no store given to the child");
  Result<LocalStore> opened = open_local_store(database);
  if (!opened.ok()) throw std::runtime_error(opened.error().full_text());
  return std::move(*opened);
}

ZELTO_CHILD_BODY(StoreSavesGenerations) {
  LocalStore own = open_store_of_environment();
  // The parent expects to load generation 150 once this child has ended, so the two numbers must
  // change together.
  for (int g = 1; g <= 150; ++g) {
    const Status saved = save_roster_tables(own, testing::sample_state(g));
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  }
}

ZELTO_CHILD_BODY(StoreAppendsToTheSharedChat) {
  LocalStore own = open_store_of_environment();
  const char* writer = std::getenv(kWriterVariable);
  ASSERT_NE(writer, nullptr);
  const std::string prefix = std::string(writer) + "-";
  // Ids run from "a-0" to "a-999" in one child and from "b-0" to "b-999" in the other. Both use
  // the same times n, so the times cannot tell the writers' rows apart.
  for (int n = 0; n < 1000; ++n) {
    const auto stored = upsert_message_row(own, testing::user_text(prefix + std::to_string(n), "shared", "hi", n));
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
  }
}

testing::StartedChild start_store_child(std::string_view body, const StoreFolder& folder, std::string writer = "") {
  return testing::start_child_body(body, {std::string(kDatabaseVariable) + "=" + folder.database().string(),
                                          std::string(kWriterVariable) + "=" + writer});
}

TEST(StoreConcurrency, AnotherProcessSavesWhileThisOneLoads) {
  StoreFolder folder;
  const testing::StartedChild child = start_store_child("StoreSavesGenerations", folder);
  ASSERT_GT(child.pid, 0);
  int loads = 0;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs. The call that ends the loop has also
  // reaped the child and filled in status, so there is no second wait.
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    Result<RosterState> loaded = load_local_store(folder.store());
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    expect_whole(*loaded);
    ++loads;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save in the other process failed";
  // Without a load during the child's life the test would have shown nothing about loading beside
  // another process.
  EXPECT_GT(loads, 0);
  EXPECT_EQ(load_local_store(folder.store())->last_seq, 150);
}

TEST(StoreConcurrency, TwoProcessesAppendToOneChat) {
  StoreFolder folder;
  // Both children are started before either is waited for, so their appends overlap.
  const testing::StartedChild writers[] = {start_store_child("StoreAppendsToTheSharedChat", folder, "a"),
                                           start_store_child("StoreAppendsToTheSharedChat", folder, "b")};
  for (const testing::StartedChild& writer : writers) {
    ASSERT_GT(writer.pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer.pid, &status, 0), writer.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an upsert failed in a writer";
  }
  // 2000 rows with 2000 distinct positions from 1 to 2000 mean that no position was given twice
  // and none was skipped. The inner quotes are part of what query_text returns for a text value.
  EXPECT_EQ(testing::query_text(folder.store(),
                                "SELECT COUNT(*) || ' ' || COUNT(DISTINCT position) || ' ' || MIN(position) || ' ' || "
                                "MAX(position) FROM messages WHERE chat_id = 'shared'"),
            "'2000 2000 1 2000'");
}

TEST(StoreLockDeathTest, AnExceptionPoisonsTheLock) {
  // The threadsafe style starts the binary again for the dying statement instead of only forking a
  // process that has threads. The new process runs this test from its start, so it poisons a store
  // of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Declared before the StoreFolder, so it is destroyed after it. The process that dies runs no
  // destructors for its own folder.
  const testing::ScopedTempRoot child_folders;
  StoreFolder folder;
  // The caller must get the exception itself, not an error Status; the poisoning shows only at the
  // next use of the store.
  EXPECT_THROW(folder.store().with_connection([](sqlite::Connection&) -> int { throw std::runtime_error("broken"); }),
               std::runtime_error);
  // EXPECT_DEATH matches the text against the standard error of the dying process, so the logger
  // is installed inside the statement.
  EXPECT_DEATH(
      {
        (void)log::install_standard_logger("error");
        (void)load_local_store(folder.store());
      },
      "store lock poisoned");
}

}  // namespace
}  // namespace zelto::store
