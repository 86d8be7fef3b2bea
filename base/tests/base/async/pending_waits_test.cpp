// Waits still pending when their loop is destroyed: the parked coroutines are
// destroyed with it, whatever they hold, and what a wake granted them goes
// back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/broadcast.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/watch.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

// Each parks for good on a primitive that only its own frame holds, so
// nothing but the loop's end can reclaim it; `owned` stands for what such a
// task keeps alive (the App, in the program).
using ParkedTask = std::function<Task<void>(std::shared_ptr<int> owned)>;

struct ParkedCase {
  std::string name;
  ParkedTask task;
};

std::vector<ParkedCase> parked_cases() {
  return {
      {"token", [](std::shared_ptr<int>) -> Task<void> {
         CancellationToken token;
         co_await token.cancelled();
       }},
      {"notify", [](std::shared_ptr<int>) -> Task<void> {
         Notify notify;
         co_await notify.wait();
       }},
      {"channel receive", [](std::shared_ptr<int>) -> Task<void> {
         auto [tx, rx] = channel<int>(1);
         co_await rx.receive();
       }},
      {"channel send", [](std::shared_ptr<int>) -> Task<void> {
         auto [tx, rx] = channel<int>(1);
         co_await tx.send(1);
         co_await tx.send(2);
       }},
      {"semaphore", [](std::shared_ptr<int>) -> Task<void> {
         Semaphore semaphore(0);
         co_await semaphore.acquire();
       }},
      {"oneshot", [](std::shared_ptr<int>) -> Task<void> {
         auto [tx, rx] = oneshot<int>();
         co_await rx.receive();
       }},
      {"watch", [](std::shared_ptr<int>) -> Task<void> {
         WatchSender<int> tx(0);
         WatchReceiver<int> rx = tx.subscribe();
         co_await rx.changed();
       }},
      {"broadcast", [](std::shared_ptr<int>) -> Task<void> {
         BroadcastSender<int> tx(4);
         BroadcastReceiver<int> rx = tx.subscribe();
         co_await rx.receive();
       }},
      {"join of a parked task", [](std::shared_ptr<int>) -> Task<void> {
         CancellationToken token;
         auto executor = co_await boost::asio::this_coro::executor;
         JoinHandle<void> parked = spawn(executor, token.cancelled());
         co_await parked.join();
       }},
      {"race", [](std::shared_ptr<int>) -> Task<void> {
         CancellationToken first;
         Notify second;
         co_await race(first.cancelled(), second.wait());
       }},
  };
}

TEST(AsyncPendingWaits, ALoopsEndDestroysTheTasksParkedOnIt) {
  for (const ParkedCase& parked : parked_cases()) {
    SCOPED_TRACE(parked.name);
    auto owned = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = owned;
    {
      TestLoop loop;
      spawn_detached(loop.executor(), parked.task(std::move(owned)));
      loop.run_until_idle();
      EXPECT_FALSE(watched.expired()) << "the task is still parked";
    }
    EXPECT_TRUE(watched.expired());
  }
}

TEST(AsyncPendingWaits, APermitGrantedToAWaitThatNeverResumesIsHandedBack) {
  Semaphore semaphore(0);
  {
    TestLoop loop;
    auto waiting = loop.start(semaphore.acquire());
    loop.run_until_idle();
    semaphore.add_permits(1);  // granted to the waiter; its resumption is queued
    EXPECT_EQ(semaphore.available(), 0u);
  }
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(AsyncPendingWaits, AWaitOnAnotherLoopIsLeftAlone) {
  CancellationToken token;
  TestLoop staying;
  auto waiting = staying.start(token.cancelled());
  staying.run_until_idle();
  { TestLoop ending; }
  token.cancel();
  staying.run_until_idle();
  EXPECT_TRUE(waiting.is_finished());
}

}  // namespace
}  // namespace zelto
