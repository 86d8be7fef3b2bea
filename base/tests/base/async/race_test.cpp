/*
 * Pins down what race() and with_deadline() promise: which branch's result comes back, what
 * becomes of the branches that lose, and how exceptions and cancellation pass through. The tests
 * on a TestLoop use its virtual clock, so sleeps of whole seconds fix the order in which branches
 * finish without real waiting. A sleeper count of zero at the end shows that no loser left a timer
 * behind. The stress test at the end uses a real Runtime instead and tallies the values received
 * from two channels.
 */
#include "base/src/base/async/race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

// Records, in `log`, that its coroutine was unwound.
struct UnwindMark {
  // Written to by the destructor, so the vector has to outlive the coroutine frame that holds the
  // mark.
  std::vector<std::string>& log;
  std::string name;
  ~UnwindMark() { log.push_back(name + " unwound"); }
};

Task<std::string> sleep_and_name(Clock::Duration d, std::string name, std::vector<std::string>& log) {
  // Lives in the coroutine frame, so the entry is written both when the sleep ends and when the
  // frame is destroyed while suspended. The mark keeps its own copy of the name because co_return
  // may move the parameter out before the mark is destroyed.
  UnwindMark mark{log, name};
  co_await sleep_for(d);
  co_return name;
}

TEST(AsyncRace, FirstToFinishWinsAndTheLoserIsUnwoundBeforeTheRaceReturns) {
  TestLoop loop;
  std::vector<std::string> log;
  // The log is passed as a parameter, not captured: parameters are kept in the coroutine frame,
  // while captures live in the lambda object, which can die before the coroutine does.
  auto outcome = loop.run([](std::vector<std::string>& l) -> Task<std::variant<std::string, std::string>> {
    auto result = co_await race(sleep_and_name(2s, "slow", l), sleep_and_name(1s, "fast", l));
    l.push_back("race returned");
    co_return result;
  }(log));
  EXPECT_EQ(outcome.index(), 1u);
  EXPECT_EQ(std::get<1>(outcome), "fast");
  // "fast" ends by itself at 1s. "slow" still has a second to sleep, and its frame is destroyed
  // before the awaiting coroutine resumes.
  EXPECT_EQ(log, (std::vector<std::string>{"fast unwound", "slow unwound", "race returned"}));
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(AsyncRace, VoidBranchesAndMoreThanTwo) {
  TestLoop loop;
  auto outcome = loop.run(race(sleep_for(3s), sleep_for(1s), []() -> Task<int> {
    co_await sleep_for(2s);
    co_return 7;
  }()));
  // Of the sleeps of 3s, 1s and 2s the second ends first, so the index is 1; void and int branches
  // may be mixed.
  EXPECT_EQ(outcome.index(), 1u);
}

TEST(AsyncRace, BranchesReadyTogetherWinAtRandomAndTheLoserTakesNothing) {
  TestLoop loop;
  int first = 0;
  int second = 0;
  // If each side wins half of the time, the chance that one of them never wins in 200 trials is 2
  // in 2^200, so the two checks after the loop do not fail by bad luck.
  for (int trial = 0; trial < 200; ++trial) {
    auto [tx_a, rx_a] = channel<int>(1);
    auto [tx_b, rx_b] = channel<int>(1);
    // Both channels are filled before the race starts, so either receive could complete at once.
    // Capacity 1 lets the blocking send return without a reader.
    EXPECT_TRUE(tx_a.send_blocking(1).ok());
    EXPECT_TRUE(tx_b.send_blocking(2).ok());
    auto outcome = loop.run(race(rx_a.receive(), rx_b.receive()));
    if (outcome.index() == 0) {
      ++first;
      EXPECT_EQ(std::get<0>(outcome), 1);
      EXPECT_EQ(rx_b.try_receive(), 2);  // the loser left its value
    } else {
      ++second;
      EXPECT_EQ(std::get<1>(outcome), 2);
      EXPECT_EQ(rx_a.try_receive(), 1);
    }
  }
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
}

TEST(AsyncRace, LosersWokenAtTheSameMomentHandBackWhatTheyWereGiven) {
  // Three branches are woken before any of them runs: the token is
  // cancelled, a permit is handed to the acquire, a value is queued for the
  // receive. The branch woken first wins; the others give back what they
  // were handed.
  struct Case {
    const char* name;
    bool cancel_first;
    // Position in the race call below: 0 is the token, 1 the permit, 2 the receive.
    std::size_t winner;
    // Counted while `outcome` is still alive. A winning acquire keeps its permit inside the
    // outcome, which leaves 0; a losing one hands it back, which leaves 1.
    std::size_t permits_left;
  };
  const Case cases[] = {
      {"the token first", true, 0, 1},
      {"the permit first", false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    CancellationToken stop;
    Semaphore permits(0);
    auto [tx, rx] = channel<int>(1);
    auto handle = loop.start(race(stop.cancelled(), permits.acquire(), rx.receive()));
    // Lets all three branches reach their waits; otherwise the wake-ups below would find nobody
    // waiting.
    loop.run_until_idle();
    if (c.cancel_first) stop.cancel();
    permits.add_permits(1);
    EXPECT_TRUE(tx.send_blocking(5).ok());
    // In the first case this cancels the token a second time, and the expected result relies on
    // that changing nothing.
    stop.cancel();
    auto outcome = loop.run(handle.join());
    EXPECT_EQ(outcome.index(), c.winner);
    EXPECT_EQ(permits.available(), c.permits_left);
    // The receive loses in both cases, so the value must still be in the channel.
    EXPECT_EQ(rx.try_receive(), 5);
  }
}

TEST(AsyncRace, TheWinnersExceptionIsRethrown) {
  TestLoop loop;
  bool caught = loop.run([]() -> Task<bool> {
    try {
      co_await race([]() -> Task<int> {
        co_await sleep_for(1s);
        throw std::logic_error("broken");
      }(), sleep_for(5s));
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
  // The 5s sleep lost to an exception, not to a value, and its timer must be gone all the same.
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(AsyncRace, CancellingARaceCancelsItsBranches) {
  TestLoop loop;
  std::vector<std::string> log;
  auto outcome = loop.run([](std::vector<std::string>& l) -> Task<std::size_t> {
    auto inner = race(sleep_and_name(5s, "a", l), sleep_and_name(6s, "b", l));
    // The inner race is itself a branch. At 1s the outer race drops it, which must unwind both of
    // its sleeps, due at 5s and 6s.
    auto result = co_await race(std::move(inner), sleep_for(1s));
    co_return result.index();
  }(log));
  EXPECT_EQ(outcome, 1u);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(loop.clock().sleepers(), 0u);
}

TEST(AsyncDeadline, GivesTheValueOrNulloptWhenTimeRunsOut) {
  TestLoop loop;
  struct Case {
    const char* name;
    Clock::Duration work;
    Clock::Duration limit;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"in time", 1s, 2s, 42},
      {"too late", 3s, 2s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one loop whose clock runs on, so the time spent is measured from here.
    const auto start = loop.clock().now();
    auto outcome = loop.run(with_deadline([](Clock::Duration d) -> Task<int> {
      co_await sleep_for(d);
      co_return 42;
    }(c.work), c.limit));
    EXPECT_EQ(outcome, c.expected);
    // Work of 3s under a limit of 2s returns at 2s, so the deadline cuts the work short instead of
    // waiting for it; work of 1s returns at 1s.
    EXPECT_EQ(loop.clock().now() - start, std::min(c.work, c.limit));
    EXPECT_EQ(loop.clock().sleepers(), 0u);
  }
  auto unit = loop.run(with_deadline(sleep_for(1s), 30s));
  EXPECT_TRUE(unit.has_value());
}

TEST(AsyncDeadline, ARetryBackOffRunsInVirtualTime) {
  TestLoop loop;
  std::vector<Clock::Duration> waits;
  loop.run([](std::vector<Clock::Duration>& out) -> Task<void> {
    Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
    for (auto delay : {1000ms, 2000ms, 4000ms}) {
      auto before = clock.now();
      co_await sleep_for(delay);
      out.push_back(clock.now() - before);
    }
  }(waits));
  // Exact equality holds only because the clock is virtual; real timers would overshoot.
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{1000ms, 2000ms, 4000ms}));
}

// Races between two busy channels on a multi-threaded runtime: every value
// is received exactly once, however often a receive loses.
TEST(AsyncRaceStress, LosingReceivesNeverLoseValues) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  constexpr int kValues = 3000;
  // Four slots for 3000 values make the producers wait on full channels again and again.
  auto [tx_a, rx_a] = channel<int>(4);
  auto [tx_b, rx_b] = channel<int>(4);
  // The sender is taken by value, so it is destroyed when the producer ends. That closes the
  // channel, and a receive on it then gives an empty optional.
  auto produce = [](Sender<int> tx, int base) -> Task<void> {
    for (int i = 0; i < kValues; ++i) EXPECT_TRUE((co_await tx.send(base + i)).ok());
  };
  spawn_detached(runtime.executor(), produce(std::move(tx_a), 0));
  // The bases 0 and 3000 give the ranges 0 to 2999 and 3000 to 5999, so each value is also its own
  // index in `seen`.
  spawn_detached(runtime.executor(), produce(std::move(tx_b), kValues));
  std::vector<int> seen(2 * kValues, 0);
  runtime.block_on([](Receiver<int>& a, Receiver<int>& b, std::vector<int>& counts) -> Task<void> {
    bool a_open = true;
    bool b_open = true;
    // Stops as soon as one channel closes, since a receive on a closed channel is ready at once
    // and would keep competing. The loops below then drain the channel that is still open.
    while (a_open && b_open) {
      auto got = co_await race(a.receive(), b.receive());
      // Both alternatives have the same type, so they can only be told apart by index.
      auto& value = got.index() == 0 ? std::get<0>(got) : std::get<1>(got);
      if (value) {
        ++counts[*value];
      } else {
        (got.index() == 0 ? a_open : b_open) = false;
      }
    }
    while (a_open) {
      if (auto v = co_await a.receive()) ++counts[*v]; else a_open = false;
    }
    while (b_open) {
      if (auto v = co_await b.receive()) ++counts[*v]; else b_open = false;
    }
  }(rx_a, rx_b, seen));
  // A count of 0 means a lost value, 2 a value delivered twice.
  for (int i = 0; i < 2 * kValues; ++i) ASSERT_EQ(seen[i], 1) << "value " << i;
}

}  // namespace
}  // namespace zelto
