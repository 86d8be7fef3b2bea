/*
 * Checks when the body of a task runs: not when the coroutine is called, nor inside spawn, but
 * once a loop drives it, and then to its end even if the handle is dropped. count_runs bumps a
 * counter from inside the body, which tells a task that was merely created from one that ran.
 */
#include "base/src/base/async/spawn.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

Task<int> count_runs(int& runs, int value) {
  ++runs;
  co_return value;
}

TEST(AsyncSpawn, TasksAreLazy) {
  int runs = 0;
  {
    Task<int> never_awaited = count_runs(runs, 1);
  }
  EXPECT_EQ(runs, 0);

  TestLoop loop;
  Task<int> task = count_runs(runs, 2);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(loop.run(std::move(task)), 2);
  EXPECT_EQ(runs, 1);
}

TEST(AsyncSpawn, SpawnNeverRunsTheTaskInsideTheCall) {
  TestLoop loop;
  int runs = 0;
  loop.run([](boost::asio::any_io_executor ex, int& n) -> Task<void> {
    auto handle = spawn(ex, count_runs(n, 7));
    // The loop is still busy with this coroutine; the spawned task gets its turn at the co_await
    // below.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(co_await handle.join(), 7);
    EXPECT_EQ(n, 1);
  }(loop.executor(), runs));
}

TEST(AsyncSpawn, DroppedHandleDetachesAndTheTaskRunsToItsEnd) {
  TestLoop loop;
  int runs = 0;
  (void)spawn(loop.executor(), count_runs(runs, 1));
  spawn_detached(loop.executor(), [](int& n) -> Task<void> {
    ++n;
    co_return;
  }(runs));
  loop.run_until_idle();
  EXPECT_EQ(runs, 2);
}

TEST(AsyncSpawn, JoinWaitsForTheValueAndWorksAfterTheTaskEnded) {
  TestLoop loop;
  auto move_only = loop.start([]() -> Task<std::unique_ptr<std::string>> {
    co_return std::make_unique<std::string>("done");
  }());
  loop.run_until_idle();
  EXPECT_TRUE(move_only.is_finished());
  // The result is kept until joined and, being move-only, has to be moved out.
  EXPECT_EQ(*loop.run(move_only.join()), "done");

  auto unit = loop.start([]() -> Task<void> { co_return; }());
  loop.run(unit.join());
  EXPECT_TRUE(unit.is_finished());
}

}  // namespace
}  // namespace zelto
