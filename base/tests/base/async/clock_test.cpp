/*
 * Tests sleeping and reading time, mostly on a ManualClock that moves only when told to, so long
 * sleeps cost no real time. The TestLoop cases move it with advance, or let run jump to the next
 * deadline when everything waits. The last two use the system clock, which a context has until
 * use_clock gives it another.
 */
#include "base/src/base/async/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::TestLoop;

Task<void> sleep_then_log(Clock::Duration duration, std::string name, std::vector<std::string>& log) {
  co_await sleep_for(duration);
  log.push_back(name);
}

TEST(AsyncClock, SleepsEndOnlyWhenTimeReachesThemInDeadlineOrder) {
  TestLoop loop;
  std::vector<std::string> log;
  loop.start(sleep_then_log(3s, "c", log));
  loop.start(sleep_then_log(1s, "a", log));
  loop.start(sleep_then_log(2s, "b1", log));
  loop.start(sleep_then_log(2s, "b2", log));
  loop.run_until_idle();
  EXPECT_EQ(loop.clock().sleepers(), 4u);

  // At 999 ms the first sleep is 1 ms short; reaching its deadline exactly is enough to end it.
  loop.advance(999ms);
  EXPECT_TRUE(log.empty());
  loop.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  // One jump passes the deadlines at 2 s and 3 s, yet the sleepers wake in deadline order, and b1
  // and b2, due together, in the order they started.
  loop.advance(10s);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b1", "b2", "c"}));
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(AsyncClock, SleepOfZeroOrThePastEndsAtOnce) {
  TestLoop loop;
  std::vector<std::string> log;
  loop.start(sleep_then_log(0s, "zero", log));
  loop.start(sleep_then_log(-5s, "past", log));
  // Time is not advanced here, so a sleep that parked would leave the log short.
  loop.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"zero", "past"}));
}

TEST(AsyncClock, RunJumpsTimeToTheNextDeadlineWhenEverythingWaits) {
  TestLoop loop;
  const auto start = loop.clock().now();
  loop.run([]() -> Task<void> {
    // Nothing advances the clock by hand: run itself makes three jumps of 30 s, which gives the 90
    // s below.
    for (int i = 0; i < 3; ++i) co_await sleep_for(30s);
  }());
  EXPECT_EQ(loop.clock().now() - start, 90s);
}

TEST(AsyncClock, WallTimeMovesWithSteadyTimeAndAFailedClockReadsZero) {
  ManualClock clock;
  EXPECT_DOUBLE_EQ(clock.wall_seconds(), 1'700'000'000.0);
  clock.advance(1500ms);
  EXPECT_DOUBLE_EQ(clock.wall_seconds(), 1'700'000'001.5);
  EXPECT_EQ(clock.wall_millis(), 1'700'000'001'500);
  // Exact where the decimal time is exact: nothing of it is lost to the
  // nanoseconds' rounding.
  clock.set_since_epoch(std::chrono::milliseconds(1'700'000'123'250));
  EXPECT_EQ(clock.wall_seconds(), 1'700'000'123.25);
  clock.set_since_epoch(std::chrono::nanoseconds(0));
  EXPECT_EQ(clock.wall_seconds(), 0.0);
  EXPECT_EQ(clock.wall_millis(), 0);
}

TEST(AsyncClock, SystemClockIsTheDefaultAndReadsTheRealTime) {
  boost::asio::io_context context;
  EXPECT_EQ(&clock_of(context), &system_clock());
  EXPECT_GT(system_clock().wall_seconds(), 1.6e9);
  const auto before = system_clock().now();
  EXPECT_GE(system_clock().now(), before);

  ManualClock manual;
  use_clock(context, manual);
  EXPECT_EQ(&clock_of(context), &manual);
  EXPECT_EQ(&clock_of(context.get_executor()), &manual);
}

TEST(AsyncClock, SystemClockSleepsForReal) {
  boost::asio::io_context context;
  bool done = false;
  spawn_detached(context.get_executor(), [](bool& flag) -> Task<void> {
    co_await sleep_for(1ms);
    flag = true;
  }(done));
  // The call returns once the context has no work left, so the sleep is over when done is read.
  context.run();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zelto
