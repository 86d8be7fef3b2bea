#include "base/src/base/async/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

std::size_t allowed_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  EXPECT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  return static_cast<std::size_t>(CPU_COUNT(&allowed));
}

TEST(AsyncRuntime, OneWorkerPerCoreItMayRunOnByDefaultAndAtMostFour) {
  {
    Runtime runtime;
    EXPECT_EQ(runtime.worker_count(), std::min(allowed_cores(), kMostDefaultWorkers));
  }
  // Held to one core (as `taskset -c N` would start it), the runtime starts
  // one worker, not one per core of the machine.
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  int core = 0;
  while (!CPU_ISSET(core, &before)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  std::size_t workers = 0;
  {
    Runtime runtime;
    workers = runtime.worker_count();
    EXPECT_EQ(runtime.block_on([]() -> Task<int> { co_return 7; }()), 7);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(workers, 1u);
}

TEST(AsyncRuntime, BlockOnGivesTheValueOfTheMainTask) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  EXPECT_EQ(runtime.block_on([]() -> Task<int> { co_return 42; }()), 42);
  runtime.block_on([]() -> Task<void> { co_return; }());
}

TEST(AsyncRuntime, TasksRunOnSeveralWorkers) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  std::set<std::thread::id> threads;
  std::vector<JoinHandle<void>> handles;
  // Each task blocks its worker until all four are in, which only works if
  // four workers run them at once.
  for (int i = 0; i < 4; ++i) {
    handles.push_back(spawn(runtime.executor(), [](std::mutex& m, std::condition_variable& cv, int& n,
                                                   std::set<std::thread::id>& ids) -> Task<void> {
      std::unique_lock lock(m);
      ids.insert(std::this_thread::get_id());
      ++n;
      cv.notify_all();
      cv.wait(lock, [&] { return n == 4; });
      co_return;
    }(mutex, all_in, arrived, threads)));
  }
  runtime.block_on([](std::vector<JoinHandle<void>>& all) -> Task<void> {
    for (auto& h : all) co_await h.join();
  }(handles));
  EXPECT_EQ(threads.size(), 4u);
}

TEST(AsyncBlocking, RunsOffTheWorkersAndGivesTheResult) {
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  auto [worker, blocking, value] = runtime.block_on([]() -> Task<std::tuple<std::thread::id, std::thread::id, int>> {
    auto worker = std::this_thread::get_id();
    auto blocking = co_await run_blocking([] { return std::this_thread::get_id(); });
    int value = co_await run_blocking([] { return 6 * 7; });
    co_await run_blocking([] {});
    co_return std::tuple(worker, blocking, value);
  }());
  EXPECT_NE(worker, blocking);
  EXPECT_EQ(value, 42);
}

TEST(AsyncBlocking, RethrowsTheExceptionOfTheWork) {
  TestLoop loop;
  bool caught = loop.run([]() -> Task<bool> {
    try {
      co_await run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what()) == "disk on fire";
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
}

TEST(AsyncBlocking, ThePoolStopsAtItsThreadLimit) {
  Runtime runtime(Runtime::Options{.worker_threads = 2, .max_blocking_threads = 3});
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool released = false;
  // Every job holds its thread until the test releases them, so a fourth
  // job could only run on a fourth thread.
  auto work = [&] {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --running;
  };
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < 9; ++i) {
    handles.push_back(spawn(runtime.executor(), [](decltype(work)& w) -> Task<void> {
      co_await run_blocking([&w] { w(); });
    }(work)));
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 3; });
    released = true;
    changed.notify_all();
  }
  runtime.block_on([](std::vector<JoinHandle<void>>& all) -> Task<void> {
    for (auto& h : all) co_await h.join();
  }(handles));
  EXPECT_EQ(most, 3);
}

}  // namespace
}  // namespace zelto
