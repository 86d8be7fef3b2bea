#include "base/src/base/async/interval.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

// The routine ticker's shape: tick, do the work that is due, tick again.
TEST(AsyncInterval, TicksOnAFixedScheduleAndSkipsWhatABusyTaskMissed) {
  struct Case {
    const char* name;
    std::vector<Clock::Duration> work;  // time spent after each tick
    std::vector<Clock::Duration> ticks;  // time of each tick since start
  };
  const Case cases[] = {
      {"idle", {0s, 0s, 0s, 0s}, {0s, 30s, 60s, 90s}},
      {"short work does not drift", {5s, 5s, 5s, 5s}, {0s, 30s, 60s, 90s}},
      {"a long turn skips ticks", {0s, 75s, 0s, 0s}, {0s, 30s, 105s, 120s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    const auto start = loop.clock().now();
    auto ticks = loop.run([](std::vector<Clock::Duration> work, Clock::TimePoint t0) -> Task<std::vector<Clock::Duration>> {
      Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
      Interval ticker(30s);
      std::vector<Clock::Duration> at;
      for (auto spent : work) {
        co_await ticker.tick();
        at.push_back(clock.now() - t0);
        co_await sleep_for(spent);
      }
      co_return at;
    }(c.work, start));
    EXPECT_EQ(ticks, c.ticks);
  }
}

}  // namespace
}  // namespace zelto
