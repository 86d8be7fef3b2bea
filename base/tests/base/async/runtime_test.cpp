#include "base/src/base/async/runtime.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/event_loops.hpp"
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

// Where a task of the loop `executor` names runs, and where it resumes
// after blocking work, a sleep and a wait on a task of the home loop.
struct Placement {
  std::thread::id started, after_blocking, after_sleep, after_home;
  bool clock_shared = false;
};

Task<Placement> place(boost::asio::any_io_executor home) {
  Placement placement;
  placement.started = std::this_thread::get_id();
  co_await run_blocking([] {});
  placement.after_blocking = std::this_thread::get_id();
  co_await sleep_for(std::chrono::milliseconds(1));
  placement.after_sleep = std::this_thread::get_id();
  co_await spawn(home, []() -> Task<void> { co_return; }()).join();
  placement.after_home = std::this_thread::get_id();
  placement.clock_shared = &clock_of(co_await boost::asio::this_coro::executor) == &clock_of(home);
  co_return placement;
}

TEST(AsyncRuntime, EachLoopRunsOnOneThreadOfItsOwnAndConnectionsGoToEachInTurn) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  // Eight connections in turn land twice on each of the four loops.
  std::vector<JoinHandle<Placement>> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(spawn(next_event_loop(runtime.executor()), place(runtime.executor())));
  std::vector<Placement> placements = runtime.block_on([](std::vector<JoinHandle<Placement>>& all) -> Task<std::vector<Placement>> {
    std::vector<Placement> out;
    for (auto& handle : all) out.push_back(co_await handle.join());
    co_return out;
  }(handles));
  std::set<std::thread::id> threads;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const Placement& p = placements[i];
    threads.insert(p.started);
    // Nothing hands a loop's task to another thread: not the blocking
    // pool's result, not a timer, not a task of another loop ending.
    EXPECT_EQ(p.after_blocking, p.started) << "connection " << i;
    EXPECT_EQ(p.after_sleep, p.started) << "connection " << i;
    EXPECT_EQ(p.after_home, p.started) << "connection " << i;
    EXPECT_TRUE(p.clock_shared) << "connection " << i;
    EXPECT_EQ(p.started, placements[i % 4].started) << "connection " << i;
  }
  EXPECT_EQ(threads.size(), 4u);
}

// Heavy work handed out with next_worker_loop leaves the home loop's thread
// to the relay link and the sync, whenever there is another loop.
TEST(AsyncRuntime, HeavyWorkGoesToTheLoopsButTheHomeOneInTurn) {
  for (const std::size_t workers : {1u, 2u, 4u}) {
    Runtime runtime(Runtime::Options{.worker_threads = workers});
    const std::thread::id home =
        runtime.block_on([]() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }());
    std::vector<JoinHandle<std::thread::id>> handles;
    const std::size_t others = workers == 1 ? 1 : workers - 1;
    for (std::size_t i = 0; i < 2 * others; ++i) {
      handles.push_back(spawn(next_worker_loop(runtime.executor()),
                              []() -> Task<std::thread::id> { co_return std::this_thread::get_id(); }()));
    }
    std::vector<std::thread::id> ran = runtime.block_on(
        [](std::vector<JoinHandle<std::thread::id>>& all) -> Task<std::vector<std::thread::id>> {
          std::vector<std::thread::id> out;
          for (auto& handle : all) out.push_back(co_await handle.join());
          co_return out;
        }(handles));
    const std::set<std::thread::id> threads(ran.begin(), ran.end());
    EXPECT_EQ(threads.size(), others) << workers << " workers";
    for (std::size_t i = 0; i < ran.size(); ++i) {
      if (workers > 1) {
        EXPECT_NE(ran[i], home) << workers << " workers, task " << i;
      }
      EXPECT_EQ(ran[i], ran[i % others]) << workers << " workers, task " << i;
    }
  }
}

TEST(AsyncRuntime, TheLoopsRunAtOnce) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  std::set<std::thread::id> threads;
  std::vector<JoinHandle<void>> handles;
  // Each task blocks its loop's thread until all four are in, which only
  // works if the four loops run at once.
  for (int i = 0; i < 4; ++i) {
    handles.push_back(spawn(next_event_loop(runtime.executor()),
                            [](std::mutex& m, std::condition_variable& cv, int& n,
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

TEST(AsyncRuntime, StoppingTheLoopsFromOneStopsEveryLoop) {
  Runtime runtime(Runtime::Options{.worker_threads = 3});
  std::atomic<int> ticks_after_stop{0};
  std::atomic<bool> stopped{false};
  std::promise<void> stop_done;
  auto done = stop_done.get_future();
  // A ticking task on each loop; once one loop stops the family, no loop
  // runs another handler.
  for (int i = 0; i < 3; ++i) {
    spawn_detached(next_event_loop(runtime.executor()), [](std::atomic<int>& after, std::atomic<bool>& s) -> Task<void> {
      for (;;) {
        if (s.load()) after.fetch_add(1);
        co_await sleep_for(std::chrono::milliseconds(1));
      }
    }(ticks_after_stop, stopped));
  }
  spawn_detached(runtime.executor(), [](std::atomic<bool>& s, std::promise<void>& p) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(20));
    s.store(true);
    stop_event_loops(co_await boost::asio::this_coro::executor);
    p.set_value();
  }(stopped, stop_done));
  done.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // At most the handler each loop was in when the stop came, where three
  // running loops would have ticked about 150 times.
  EXPECT_LE(ticks_after_stop.load(), 3);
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
  // job could only run on a fourth thread. The jobs come from both loops,
  // which share one pool and its limit.
  auto work = [&] {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    --running;
  };
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < 9; ++i) {
    handles.push_back(spawn(next_event_loop(runtime.executor()), [](decltype(work)& w) -> Task<void> {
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
