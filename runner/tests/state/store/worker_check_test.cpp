// A store call blocks its thread; on a runtime worker it stalls every task
// queued there. With the check on, the store names each such call and where
// it came from (every test binary runs with it set to stop the process, so a
// test fails where the code makes one).
#include <gtest/gtest.h>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/logger.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/scoped_temp_root.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/sync_marks.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::store {
namespace {

Task<void> mark_on_the_worker(LocalStore& store) {
  EXPECT_TRUE(set_sync_mark(store, "worker").ok());
  co_return;
}

Task<void> mark_on_the_blocking_pool(LocalStore& store) {
  EXPECT_TRUE((co_await run_blocking([&] { return set_sync_mark(store, "pool"); })).ok());
}

TEST(StoreWorkerCheck, NamesACallOnARuntimeWorkerAndNotOneOnTheBlockingPool) {
  // Only named here, not stopped: the call on the worker is the point.
  const testing::ScopedEnv named_only(store_worker_check_variable, "log");
  testing::StoreFolder folder;
  testing::LogCapture capture;
  EXPECT_TRUE(set_sync_mark(folder.store(), "test thread").ok());
  testing::shared_runtime().block_on(mark_on_the_blocking_pool(folder.store()));
  EXPECT_FALSE(testing::has_line(capture.lines(), store_call_on_worker_text));

  testing::shared_runtime().block_on(mark_on_the_worker(folder.store()));
  EXPECT_TRUE(testing::has_line(capture.lines(), store_call_on_worker_text));
  // The frames name this binary, so addr2line can tell the call's place.
  bool framed = false;
  for (const std::string& line : capture.lines()) {
    framed = framed || (line.find(store_call_on_worker_text) != std::string::npos && line.find("+0x") != std::string::npos);
  }
  EXPECT_TRUE(framed);
}

// The form every test binary runs with: the process stops at the call.
TEST(StoreWorkerCheckDeathTest, StopsTheProcessAtACallOnAWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::ScopedTempRoot child_folders;
  EXPECT_DEATH(
      {
        (void)log::install_standard_logger("error");
        const testing::ScopedEnv stops(store_worker_check_variable, "abort");
        testing::StoreFolder folder;
        EXPECT_TRUE(set_sync_mark(folder.store(), "test thread").ok());
        testing::shared_runtime().block_on(mark_on_the_blocking_pool(folder.store()));
        testing::shared_runtime().block_on(mark_on_the_worker(folder.store()));
      },
      "store call on a runtime worker");
}

}  // namespace
}  // namespace zelto::store
