/*
 * Checks that a broadcast reaches the receivers subscribed at the time of the send, that a
 * receiver too far behind gets a Lagged count in place of the values it lost, and that
 * BroadcastClosed follows once the senders are gone. Most cases run on one thread, with coroutines
 * driven by a TestLoop or with try_receive alone. The last one puts real threads against a Runtime
 * and checks only sums, since the interleaving differs from run to run.
 */
#include "base/src/base/async/broadcast.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

// Takes what can be had without waiting and stops at the first nullopt; a Lagged notice counts as
// an item.
std::vector<BroadcastItem<int>> drain(BroadcastReceiver<int>& rx) {
  std::vector<BroadcastItem<int>> items;
  while (auto item = rx.try_receive()) items.push_back(*item);
  return items;
}

TEST(AsyncBroadcast, EveryReceiverSeesEveryValueSentWhileSubscribed) {
  TestLoop loop;
  BroadcastSender<int> tx;
  EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped
  auto early = tx.subscribe();
  EXPECT_EQ(tx.send(1), 1u);
  auto late = tx.subscribe();
  // The result is the number of receivers reached, here early and late.
  EXPECT_EQ(tx.send(2), 2u);

  EXPECT_EQ(loop.run(early.receive()), BroadcastItem<int>(1));
  EXPECT_EQ(loop.run(early.receive()), BroadcastItem<int>(2));
  // The value 1 was sent before late subscribed, so its stream starts at 2.
  EXPECT_EQ(loop.run(late.receive()), BroadcastItem<int>(2));

  auto waiting = loop.start(late.receive());
  loop.run_until_idle();
  EXPECT_FALSE(waiting.is_finished());
  // A copied sender feeds the same channel, so its send wakes a receiver subscribed through tx.
  BroadcastSender<int> second_sender = tx;
  second_sender.send(3);
  EXPECT_EQ(loop.run(waiting.join()), BroadcastItem<int>(3));
}

TEST(AsyncBroadcast, ASlowReceiverLosesTheOldestAndIsToldHowMany) {
  struct Case {
    const char* name;
    int sent;
    std::vector<BroadcastItem<int>> expected_head;  // first items received
    std::size_t expected_count;
  };
  // With room for 512 values, sending 513 pushes out the value 0: one Lagged{1} and the 512 values
  // kept make 513 items. Sending 2000 loses 2000 - 512 = 1488, so 1488 is also the first value
  // still there.
  const Case cases[] = {
      {"exactly full", 512, {0, 1}, 512},
      {"one too many", 513, {Lagged{1}, 1, 2}, 513},
      {"far behind", 2000, {Lagged{1488}, 1488, 1489}, 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BroadcastSender<int> tx(kBroadcastCapacity);
    auto slow = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) tx.send(i);
    auto items = drain(slow);
    ASSERT_EQ(items.size(), c.expected_count);
    for (std::size_t i = 0; i < c.expected_head.size(); ++i) EXPECT_EQ(items[i], c.expected_head[i]) << i;
    EXPECT_EQ(items.back(), BroadcastItem<int>(c.sent - 1));
  }
}

TEST(AsyncBroadcast, ClosedOnceEverySenderIsGoneAndAllIsRead) {
  TestLoop loop;
  std::optional<BroadcastSender<std::string>> tx(std::in_place);
  auto rx = tx->subscribe();
  tx->send("last");
  // The receiver is a parameter, not a capture: the closure is a temporary that dies with this
  // statement, while parameters live on in the coroutine frame.
  auto waiting = loop.start([](BroadcastReceiver<std::string>& r) -> Task<std::vector<BroadcastItem<std::string>>> {
    std::vector<BroadcastItem<std::string>> got;
    for (;;) {
      got.push_back(co_await r.receive());
      if (std::holds_alternative<BroadcastClosed>(got.back())) co_return got;
    }
  }(rx));
  loop.run_until_idle();
  EXPECT_FALSE(waiting.is_finished());
  tx.reset();
  auto got = loop.run(waiting.join());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<0>(got[0]), "last");
  EXPECT_TRUE(std::holds_alternative<BroadcastClosed>(got[1]));
}

TEST(AsyncBroadcast, ValuesSentAfterTheLastReceiverLeftAreNotKept) {
  BroadcastSender<int> tx(4);
  {
    auto rx = tx.subscribe();
    tx.send(1);
  }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(2), 0u);
  auto rx = tx.subscribe();
  // Neither the unread 1 nor the unheard 2 may show up for a new subscriber.
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

// Senders on several threads, receivers on the runtime: each receiver sees
// every value or is told exactly how many it missed.
TEST(AsyncBroadcastStress, ReceiversAccountForEveryValue) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  constexpr int kSenders = 4;
  constexpr int kPerSender = 3000;
  std::optional<BroadcastSender<int>> tx(std::in_place, 64);
  std::vector<BroadcastReceiver<int>> receivers;
  // All subscribe before the first send, so each is due the full 4 * 3000 = 12000 values. The
  // vector must not grow after this loop, as the tasks hold references to its elements.
  for (int i = 0; i < 4; ++i) receivers.push_back(tx->subscribe());
  std::vector<JoinHandle<std::uint64_t>> counts;
  for (auto& rx : receivers) {
    counts.push_back(spawn(runtime.executor(), [](BroadcastReceiver<int>& r) -> Task<std::uint64_t> {
      std::uint64_t accounted = 0;
      for (;;) {
        auto item = co_await r.receive();
        if (std::holds_alternative<BroadcastClosed>(item)) co_return accounted;
        // Counting a lag by its missed values keeps the sum at 12000 however far a receiver falls
        // behind.
        accounted += std::holds_alternative<Lagged>(item) ? std::get<Lagged>(item).missed : 1;
      }
    }(rx)));
  }
  {
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([copy = *tx] {
        for (int i = 0; i < kPerSender; ++i) copy.send(i);
      });
    }
    // Once the threads are joined their sender copies are gone, which leaves tx as the last one.
    for (auto& thread : senders) thread.join();
    tx.reset();  // the last sender ends the stream
  }
  for (auto& handle : counts) {
    EXPECT_EQ(runtime.block_on(handle.join()), std::uint64_t{kSenders * kPerSender});
  }
}

}  // namespace
}  // namespace zelto
