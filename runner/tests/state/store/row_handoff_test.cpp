#include "runner/src/state/store/row_handoff.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace zelto::store {
namespace {

// Every row arrives once and in order, however the two threads interleave,
// and the taker's handed-back batches come back to the giver empty.
TEST(RowHandoff, KeepsEveryRowInOrder) {
  RowHandoff handoff;
  std::thread giver([&] {
    RowBatch batch = handoff.blank();
    for (int i = 0; i < 5000; ++i) {
      batch.add(std::to_string(i));
      if (batch.size() == 64) { ASSERT_TRUE(handoff.give(std::exchange(batch, handoff.blank()))); }
      ASSERT_LE(batch.size(), 64u);
    }
    handoff.give(std::move(batch));
    handoff.close();
  });
  int next = 0;
  while (std::optional<RowBatch> batch = handoff.take()) {
    for (std::size_t i = 0; i < batch->size(); ++i) ASSERT_EQ(batch->row(i), std::to_string(next++));
    handoff.hand_back(std::move(*batch));
  }
  giver.join();
  EXPECT_EQ(next, 5000);
}

// A giver waiting on a full queue is let go when the taker stops, and every
// later batch is refused.
TEST(RowHandoff, StoppingReleasesAWaitingGiver) {
  RowHandoff handoff;
  const auto one_row = [] {
    RowBatch batch;
    batch.add("row");
    return batch;
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(handoff.give(one_row()));
  std::future<bool> waiting = std::async(std::launch::async, [&] { return handoff.give(one_row()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "the queue is full";
  handoff.stop();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(handoff.give(one_row()));
}

}  // namespace
}  // namespace zelto::store
