/*
 * Covers the bounded and the unbounded channel, from coroutines and from plain threads with the
 * blocking calls. Two things end a stream: the last sender going away, or the receiver being
 * closed or dropped; values queued before a close or the last sender's end are still delivered.
 * Many cases therefore assign an empty Sender or Receiver to drop an end at a chosen moment, and a
 * reader that runs to the end relies on that. The stress cases look for lost wake-ups, lost or
 * doubled values and broken order.
 */
#include "base/src/base/async/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto {
namespace {

using testing::TestLoop;

// Holds its own sender, which is released when the task ends. A value is recorded only after its
// send has completed, so the size of sent tells how many sends got through.
Task<void> send_all(Sender<int> tx, std::vector<int> values, std::vector<int>& sent) {
  for (int v : values) {
    Status status = co_await tx.send(v);
    EXPECT_TRUE(status.ok());
    sent.push_back(v);
  }
}

// Returns only at the end of the stream: unless the other senders go away or the receiver is
// closed, it waits for ever.
Task<std::vector<int>> receive_all(Receiver<int>& rx) {
  std::vector<int> out;
  while (auto v = co_await rx.receive()) out.push_back(*v);
  co_return out;
}

TEST(AsyncChannel, SendWaitsWhileFullForEveryCapacityInUse) {
  for (std::size_t capacity : {1u, 64u, 256u}) {
    SCOPED_TRACE(capacity);
    TestLoop loop;
    auto [tx, rx] = channel<int>(capacity);
    // Two values more than fit, so the task still waits after one slot is freed: at capacity 64 it
    // has sent 64 of 66, and 65 after one receive.
    std::vector<int> values(capacity + 2);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
    std::vector<int> sent;
    loop.start(send_all(tx, values, sent));
    loop.run_until_idle();
    EXPECT_EQ(sent.size(), capacity);

    EXPECT_EQ(rx.try_receive(), 0);
    loop.run_until_idle();
    EXPECT_EQ(sent.size(), capacity + 1);

    tx = Sender<int>();  // the sending task holds the last sender now
    auto received = loop.run(receive_all(rx));
    std::vector<int> rest(values.begin() + 1, values.end());
    EXPECT_EQ(received, rest);
  }
}

TEST(AsyncChannel, EndOfStreamComesAfterTheLastSenderIsGoneAndTheQueueIsDrained) {
  TestLoop loop;
  auto [tx, rx] = channel<std::string>(4);
  // A copy is a sender of its own and keeps the channel open when tx is replaced.
  auto tx2 = tx;
  EXPECT_TRUE(tx.send_blocking("a").ok());
  tx = Sender<std::string>();
  EXPECT_TRUE(tx2.send_blocking("b").ok());
  tx2 = Sender<std::string>();
  auto first = loop.run(rx.receive());
  auto second = loop.run(rx.receive());
  auto end = loop.run(rx.receive());
  auto again = loop.run(rx.receive());
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "b");
  EXPECT_EQ(end, std::nullopt);
  EXPECT_EQ(again, std::nullopt);
}

TEST(AsyncChannel, ReceiverWaitingOnAnEmptyChannelWakesAtTheEnd) {
  TestLoop loop;
  auto [tx, rx] = channel<int>(1);
  auto handle = loop.start(rx.receive());
  loop.run_until_idle();
  EXPECT_FALSE(handle.is_finished());
  tx = Sender<int>();
  EXPECT_EQ(loop.run(handle.join()), std::nullopt);
}

TEST(AsyncChannel, SendFailsAtOnceWhenTheReceiverIsGoneAndWakesBlockedSenders) {
  TestLoop loop;
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(loop.run(tx.send(1)).ok());
  // The value 1 fills the only slot, so this send parks.
  auto blocked = loop.start(tx.send(2));
  loop.run_until_idle();
  EXPECT_FALSE(blocked.is_finished());

  // Replacing the receiver destroys the old one, which must fail the parked send as well as later
  // ones.
  rx = Receiver<int>();
  Status woken = loop.run(blocked.join());
  ASSERT_FALSE(woken.ok());
  EXPECT_EQ(woken.error().message(), kChannelClosed);
  EXPECT_TRUE(tx.is_closed());
  Status later = loop.run(tx.send(3));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(), kChannelClosed);
  EXPECT_FALSE(tx.send_blocking(4).ok());
}

TEST(AsyncChannel, WaitingSendersAreServedInArrivalOrder) {
  TestLoop loop;
  auto [tx, rx] = channel<int>(1);
  std::vector<int> sent;
  EXPECT_TRUE(loop.run(tx.send(0)).ok());
  // The queued 0 holds the only slot, so the three tasks park in the order 1, 2, 3.
  for (int i = 1; i <= 3; ++i) loop.start(send_all(tx, {i}, sent));
  loop.run_until_idle();
  EXPECT_TRUE(sent.empty());
  tx = Sender<int>();
  EXPECT_EQ(loop.run(receive_all(rx)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncChannel, CloseRefusesNewValuesButKeepsTheQueued) {
  TestLoop loop;
  auto [tx, rx] = channel<int>(8);
  EXPECT_TRUE(loop.run(tx.send(1)).ok());
  rx.close();
  EXPECT_FALSE(loop.run(tx.send(2)).ok());
  EXPECT_EQ(loop.run(receive_all(rx)), (std::vector<int>{1}));  // ends though tx lives
}

TEST(AsyncChannel, UnboundedPushNeverWaitsAndIsDroppedOnceClosed) {
  TestLoop loop;
  auto [tx, rx] = unbounded_channel<std::unique_ptr<int>>();
  // Nobody receives during this loop, so a push that waited for room would never return.
  for (int i = 0; i < 10'000; ++i) EXPECT_TRUE(tx.push(std::make_unique<int>(i)));
  int expected = 0;
  while (auto value = rx.try_receive()) EXPECT_EQ(**value, expected++);
  EXPECT_EQ(expected, 10'000);

  EXPECT_TRUE(tx.push(std::make_unique<int>(1)));
  rx.close();
  EXPECT_FALSE(tx.push(std::make_unique<int>(2)));
  // The 1 was queued before the close and is still delivered; the refused 2 is not.
  EXPECT_EQ(*loop.run(rx.receive()).value(), 1);
  EXPECT_EQ(loop.run(rx.receive()), std::nullopt);
}

TEST(AsyncChannel, ThreadsOutsideTheRuntimeSendAndReceiveBlocking) {
  TestLoop loop;
  auto [to_script, script_in] = channel<int>(1);
  auto [script_out, from_script] = channel<int>(1);
  // A script thread that doubles what it gets until its input ends.
  std::thread script([in = std::move(script_in), out = std::move(script_out)]() mutable {
    while (auto v = in.receive_blocking()) EXPECT_TRUE(out.send_blocking(*v * 2).ok());
  });
  // The sender is moved into the coroutine so that it goes away with it. That ends the script's
  // input; a sender left out here would keep script.join() waiting.
  auto results = loop.run([](Sender<int> tx, Receiver<int>& rx) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (int i = 1; i <= 5; ++i) {
      EXPECT_TRUE((co_await tx.send(i)).ok());
      got.push_back(*co_await rx.receive());
    }
    co_return got;
  }(std::move(to_script), from_script));
  script.join();
  EXPECT_EQ(results, (std::vector<int>{2, 4, 6, 8, 10}));
  // The finished thread has released its sender, so the answers end as well.
  EXPECT_EQ(from_script.receive_blocking(), std::nullopt);
}

// Two threads outside the runtime answering each other many times, as a
// script thread and its host do, and blocked senders on a full channel
// woken one slot at a time: a lost wake-up hangs here.
TEST(AsyncChannelStress, BlockingThreadsHandOverWithoutLosingAWake) {
  constexpr int kRounds = 20000;
  auto [to_host, host_in] = channel<int>(1);
  auto [to_script, script_in] = unbounded_channel<int>();
  std::thread host([in = std::move(host_in), out = std::move(to_script)]() mutable {
    while (auto v = in.receive_blocking()) EXPECT_TRUE(out.push(*v + 1));
  });
  int value = 0;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(to_host.send_blocking(value).ok());
    // Each round trip adds 1, so the value ends at kRounds; a channel that ended early would give
    // -1 and spoil it.
    value = script_in.receive_blocking().value_or(-1);
  }
  to_host = Sender<int>();
  host.join();
  EXPECT_EQ(value, kRounds);
  EXPECT_EQ(script_in.receive_blocking(), std::nullopt);

  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = channel<int>(1);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([out = tx] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(out.send_blocking(i).ok());
    });
  }
  // The threads have their own copies, and with this one still alive the loop below would never
  // see the end.
  tx = Sender<int>();
  long long sum = 0;
  int count = 0;
  while (auto v = rx.receive_blocking()) {
    sum += *v;
    ++count;
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(count, kSenders * kEach);
  // Each sender contributes 0 + 1 + ... + 1999 = 1999000, four of them 7996000. Together with the
  // count this catches a value lost while another is doubled.
  EXPECT_EQ(sum, static_cast<long long>(kSenders) * kEach * (kEach - 1) / 2);
}

// Several producers on the runtime and one consumer: nothing lost, nothing
// duplicated, each producer's values in order.
TEST(AsyncChannelStress, ManyProducersOneConsumer) {
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 2000;
  auto [tx, rx] = channel<std::pair<int, int>>(64);
  for (int p = 0; p < kProducers; ++p) {
    spawn_detached(runtime.executor(), [](Sender<std::pair<int, int>> out, int id) -> Task<void> {
      for (int i = 0; i < kPerProducer; ++i) EXPECT_TRUE((co_await out.send({id, i})).ok());
    }(tx, p));
  }
  // The block_on below finishes only when the producers' copies are the last senders.
  tx = Sender<std::pair<int, int>>();
  std::vector<int> next(kProducers, 0);
  int total = runtime.block_on([](Receiver<std::pair<int, int>>& in, std::vector<int>& seen) -> Task<int> {
    int count = 0;
    while (auto item = co_await in.receive()) {
      // The vector holds the number due next from each producer, so a gap, a repeat or a swap
      // fails here.
      EXPECT_EQ(item->second, seen[item->first]);
      seen[item->first] = item->second + 1;
      ++count;
    }
    co_return count;
  }(rx, next));
  EXPECT_EQ(total, kProducers * kPerProducer);
}

}  // namespace
}  // namespace zelto
