// Several connections on one database, as a serve and a one-shot command
// have, and the store lock's one rule for exceptions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/src/base/logger.hpp"
#include "runner/src/local_store/message_rows.hpp"
#include "runner/src/local_store/roster_tables.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

using testing::StoreFolder;

// A loaded state is whole when it is exactly one of the saved generations.
void expect_whole(const RosterState& loaded) {
  // A load that comes before the first save finds an empty store, which is also a whole state.
  if (loaded == RosterState{}) return;
  // last_seq names the generation, and the full state is rebuilt from it. A mix of rows from two
  // saves would differ from it somewhere.
  EXPECT_EQ(loaded, testing::sample_state(static_cast<int>(loaded.last_seq))) << "a torn load";
}

TEST(StoreConcurrency, TwoConnectionsSaveAndLoadWithoutTearing) {
  StoreFolder folder;
  LocalStore other = folder.open_again();
  std::atomic<bool> done{false};
  // The loader reads through a connection of its own while both writers save, one the odd
  // generations and the other the even ones.
  std::thread loader([&] {
    LocalStore reader = folder.open_again();
    while (!done.load()) {
      Result<RosterState> loaded = load_local_store(reader);
      ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
      expect_whole(*loaded);
    }
  });
  std::thread first([&] {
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
  // Set only after both writers are done, so the loader keeps reading for as long as saves can
  // happen.
  done = true;
  loader.join();
  Result<RosterState> last = load_local_store(folder.store());
  ASSERT_TRUE(last.ok());
  // Each writer ends with its highest generation, and either may finish last.
  EXPECT_TRUE(last->last_seq == 399 || last->last_seq == 400) << last->last_seq;
  expect_whole(*last);
}

TEST(StoreConcurrency, AnotherProcessSavesWhileThisOneLoads) {
  StoreFolder folder;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool all_saved = true;
    {
      // SQLite connections must not be carried across a fork, so the child opens its own. The
      // inner block closes it before _exit, which runs no destructors.
      LocalStore own = folder.open_again();
      for (int g = 1; g <= 150 && all_saved; ++g) all_saved = save_roster_tables(own, testing::sample_state(g)).ok();
    }
    ::_exit(all_saved ? 0 : 1);
  }
  int loads = 0;
  int status = 0;
  // With WNOHANG the call returns 0 while the child is still running, so the loads overlap its
  // saves.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    Result<RosterState> loaded = load_local_store(folder.store());
    ASSERT_TRUE(loaded.ok()) << loaded.error().full_text();
    expect_whole(*loaded);
    ++loads;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save in the other process failed";
  EXPECT_GT(loads, 0);
  EXPECT_EQ(load_local_store(folder.store())->last_seq, 150);
}

TEST(StoreConcurrency, TwoProcessesAppendToOneChat) {
  StoreFolder folder;
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = ::fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      bool all_stored = true;
      {
        LocalStore own = folder.open_again();
        const std::string prefix = writer == 0 ? "a-" : "b-";
        for (int n = 0; n < 1000 && all_stored; ++n) {
          all_stored = upsert_message_row(own, testing::user_text(prefix + std::to_string(n), "shared", "hi", n)).ok();
        }
      }
      ::_exit(all_stored ? 0 : 1);
    }
  }
  // Waiting starts only after both writers have been forked, so that they can append at the same
  // time.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an upsert failed in a writer";
  }
  // 2000 rows with 2000 distinct positions from 1 to 2000 mean that no position was given twice
  // and none was skipped.
  EXPECT_EQ(testing::query_text(folder.store(),
                                "SELECT COUNT(*) || ' ' || COUNT(DISTINCT position) || ' ' || MIN(position) || ' ' || "
                                "MAX(position) FROM messages WHERE chat_id = 'shared'"),
            "'2000 2000 1 2000'");
}

TEST(StoreLockDeathTest, AnExceptionPoisonsTheLock) {
  // In this style the test program is started again for the death check, so the child repeats the
  // test up to that statement, including the exception that poisons the lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StoreFolder folder;
  // The exception itself still reaches the caller; it is the next use of the store that ends the
  // process.
  EXPECT_THROW(folder.store().with_connection([](sqlite::Connection&) -> int { throw std::runtime_error("broken"); }),
               std::runtime_error);
  EXPECT_DEATH(
      {
        (void)log::install_standard_logger("error");
        (void)load_local_store(folder.store());
      },
      "store lock poisoned");
}

}  // namespace
}  // namespace zelto::store
