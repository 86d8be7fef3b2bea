// Oneshot, watch, notify, semaphore and the async mutex.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/watch.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using namespace std::chrono_literals;
using testing::TestLoop;

TEST(AsyncOneshot, DeliversOneValueOrTellsThatNoneWillCome) {
  TestLoop loop;
  {
    auto [tx, rx] = oneshot<std::string>();
    auto waiting = loop.start(rx.receive());
    loop.run_until_idle();
    EXPECT_FALSE(waiting.is_finished());
    EXPECT_TRUE(tx.send("sent"));
    // One value per pair: the second send is refused even though the receiver has not yet run to
    // collect the first.
    EXPECT_FALSE(tx.send("again"));
    EXPECT_EQ(loop.run(waiting.join()), "sent");
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    tx = OneshotSender<std::string>();  // dropped unsent
    EXPECT_EQ(loop.run(rx.receive()), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    // Assigning an empty receiver drops the real one, which the sender sees as closed; its send
    // then reports false instead of storing a value nobody can read.
    rx = OneshotReceiver<std::string>();
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send("nobody"));
  }
}

TEST(AsyncOneshot, AReceiveThatTimesOutLeavesTheValueForTheNextOne) {
  TestLoop loop;
  auto [tx, rx] = oneshot<int>();
  // The deadline destroys only the pending receive. `rx` itself stays open, so the send below
  // still succeeds and its value waits for the next receive.
  EXPECT_EQ(loop.run(with_deadline(rx.receive(), 1s)), std::nullopt);
  EXPECT_TRUE(tx.send(3));
  EXPECT_EQ(rx.try_receive(), 3);
}

TEST(AsyncWatch, ReceiversSeeTheLatestValueAndWakeOnChange) {
  TestLoop loop;
  WatchSender<std::string> tx("offline");
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.value(), "offline");
  // A new subscriber counts the current value as already seen.
  EXPECT_FALSE(rx.has_changed());

  auto waiting = loop.start(rx.changed());
  loop.run_until_idle();
  EXPECT_FALSE(waiting.is_finished());
  tx.send("connecting");
  tx.send("online");  // the receiver may skip values in between
  EXPECT_TRUE(loop.run(waiting.join()));
  EXPECT_EQ(rx.value(), "online");
  // changed() marked the latest value as seen when it returned; reading it with value() does not.
  EXPECT_FALSE(rx.has_changed());

  // The copy is a receiver of its own with its own seen mark, which is why the count below is 2
  // and why marking "online!" as seen on the copy leaves it unseen for `rx`.
  auto copy = rx;
  tx.modify([](std::string& v) { v += "!"; });
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.value_and_mark_seen(), "online!");
  EXPECT_FALSE(copy.has_changed());
  EXPECT_EQ(tx.receiver_count(), 2u);

  tx = WatchSender<std::string>("other");
  EXPECT_TRUE(loop.run(rx.changed()));  // the unseen last value first
  EXPECT_FALSE(loop.run(rx.changed()));  // then: the sender is gone
}

TEST(AsyncNotify, WakesOnlyThoseWaitingNowAndCountsGenerations) {
  TestLoop loop;
  Notify notify;
  notify.notify_waiters();  // nobody waits: not kept
  auto first = loop.start(notify.wait());
  auto second = loop.start(notify.wait());
  loop.run_until_idle();
  EXPECT_FALSE(first.is_finished());
  notify.notify_waiters();
  loop.run_until_idle();
  EXPECT_TRUE(first.is_finished());
  EXPECT_TRUE(second.is_finished());
  // notify_waiters wakes the waiters without raising the generation; only wake() raises it.
  EXPECT_EQ(notify.generation(), 0u);

  const auto seen = notify.generation();
  notify.wake();  // while the task was busy
  EXPECT_EQ(notify.generation(), 1u);
  // `seen` is 0 and the generation is now 1, so there is nothing to wait for. Reading the
  // generation before the work and passing it here keeps a wake that falls in between from being
  // missed.
  loop.run(notify.wait_unless(seen));  // returns at once
  // Given the current generation, 1, the wait lasts until the next wake() makes it 2.
  auto later = loop.start(notify.wait_unless(notify.generation()));
  loop.run_until_idle();
  EXPECT_FALSE(later.is_finished());
  notify.wake();
  loop.run_until_idle();
  EXPECT_TRUE(later.is_finished());
}

TEST(AsyncSemaphore, WaitersAreServedInArrivalOrder) {
  TestLoop loop;
  Semaphore semaphore(2);
  std::vector<int> order;
  // Copies of a semaphore share one count, so the tasks may take it by value. The permit is
  // returned as the result and stays held in the join handle after the task has ended.
  auto take = [](Semaphore s, int id, std::vector<int>& log) -> Task<SemaphorePermit> {
    auto permit = co_await s.acquire();
    log.push_back(id);
    co_return permit;
  };
  auto a = loop.start(take(semaphore, 1, order));
  auto b = loop.start(take(semaphore, 2, order));
  auto c = loop.start(take(semaphore, 3, order));
  auto d = loop.start(take(semaphore, 4, order));
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(semaphore.try_acquire().has_value());  // no overtaking

  { auto released = loop.run(a.join()); }
  // The permit joined from `a` was destroyed at the end of the block above, which lets the third
  // waiter in, ahead of the fourth.
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  semaphore.add_permits(1);
  loop.run_until_idle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // Two permits at the start and one added make three, now held by the results of `b`, `c` and
  // `d`.
  EXPECT_EQ(semaphore.available(), 0u);
}

TEST(AsyncSemaphore, AnAcquireThatTimesOutHoldsNoPermit) {
  TestLoop loop;
  Semaphore semaphore(1);
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held.has_value());
  auto timed_out = loop.run(with_deadline(semaphore.acquire(), 5s));
  EXPECT_FALSE(timed_out.has_value());
  held.reset();
  // Had the timed-out acquire stayed in the queue, the released permit could have gone to it and
  // this would be 0.
  EXPECT_EQ(semaphore.available(), 1u);
}

// The per-chat gate: turns of one chat run one after another in arrival
// order, each holding the gate across its waits.
TEST(AsyncMutex, SerializesTurnsInArrivalOrderAcrossWaits) {
  TestLoop loop;
  AsyncMutex gate;
  std::vector<std::string> log;
  // Copies of the mutex share one lock. The guard lives until the coroutine ends, so the gate
  // opens only after the "ends" entry is written.
  auto turn = [](AsyncMutex g, std::string name, std::vector<std::string>& out) -> Task<void> {
    auto guard = co_await g.lock();
    out.push_back(name + " starts");
    co_await sleep_for(10s);  // the turn waits on the model
    out.push_back(name + " ends");
  };
  for (const char* name : {"first", "second", "third"}) loop.start(turn(gate, name, log));
  loop.run_until_idle();
  EXPECT_TRUE(gate.is_locked());
  EXPECT_FALSE(gate.try_lock().has_value());
  // Three turns of 10s one after another fill exactly 30s. The second and third sleeps begin only
  // during this advance, at 10s and 20s.
  loop.advance(30s);
  EXPECT_EQ(log, (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends",
                                           "third starts", "third ends"}));
  EXPECT_FALSE(gate.is_locked());
}

TEST(AsyncMutexStress, OneHolderAtATimeOnManyThreads) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  AsyncMutex gate;
  int inside = 0;  // guarded by the gate alone
  int total = 0;
  std::vector<JoinHandle<void>> handles;
  for (int t = 0; t < 16; ++t) {
    handles.push_back(spawn(runtime.executor(), [](AsyncMutex g, int& in, int& sum) -> Task<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await g.lock();
        // A plain int, so a second task let in during the wait below would make this 2.
        EXPECT_EQ(++in, 1);
        // While the holder is suspended here the other tasks get to run and try the lock; without
        // a wait, tasks sharing a thread would never overlap and the test would prove little.
        co_await run_blocking([] {});  // hold it across a wait
        ++sum;
        --in;
      }
    }(gate, inside, total)));
  }
  runtime.block_on([](std::vector<JoinHandle<void>>& all) -> Task<void> {
    for (auto& h : all) co_await h.join();
  }(handles));
  EXPECT_EQ(total, 16 * 200);
}

}  // namespace
}  // namespace zelto
