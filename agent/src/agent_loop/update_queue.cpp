/*
 * Hands partial results from a running tool to the loop through a locked deque and a wake-up.
 * open() ties the end of the queue to the life of the tool's sink; put() and end() change the
 * state under the lock and wake the reader after releasing it. wait() only watches, and try_take()
 * does the removing.
 */
#include "agent/src/agent_loop/update_queue.hpp"

namespace zelto::agent {

// The tool's side of the queue; ends it when the last copy of the sink goes.
struct UpdateQueueSink {
  explicit UpdateQueueSink(std::shared_ptr<UpdateQueue> queue) : queue(std::move(queue)) {}
  // A copy's destructor would end the queue while the other one is still in use.
  UpdateQueueSink(const UpdateQueueSink&) = delete;
  UpdateQueueSink& operator=(const UpdateQueueSink&) = delete;
  ~UpdateQueueSink() { queue->end(); }
  std::shared_ptr<UpdateQueue> queue;
};

std::pair<OnToolUpdate, std::shared_ptr<UpdateQueue>> UpdateQueue::open() {
  auto queue = std::make_shared<UpdateQueue>();
  auto end = std::make_shared<UpdateQueueSink>(queue);
  auto sink = std::make_shared<const ToolUpdateSink>(
      [end = std::move(end)](ToolResult partial) { end->queue->put(std::move(partial)); });
  return {std::move(sink), std::move(queue)};
}

void UpdateQueue::put(ToolResult partial) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    if (waiting_.size() < kMostWaiting) {
      waiting_.push_back(std::move(partial));
    } else {
      // With 64 waiting, the next one overwrites the 64th; the 63 before it stay.
      waiting_.back() = std::move(partial);
    }
  }
  changed_.wake();
}

void UpdateQueue::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.wake();
}

std::optional<ToolResult> UpdateQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return std::nullopt;
  // g++ 12 false positive: it takes the moved-from optional details inside the result for unset.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::optional<ToolResult> oldest(std::in_place, std::move(waiting_.front()));
#pragma GCC diagnostic pop
  waiting_.pop_front();
  return oldest;
}

Task<bool> UpdateQueue::wait() {
  for (;;) {
    // Read before the state is tested, so a wake between the test and the sleep is noticed and not
    // slept through.
    const std::uint64_t seen = changed_.generation();
    {
      std::lock_guard lock(mutex_);
      // Tested before ended_, so results left in an ended queue are still announced.
      if (!waiting_.empty()) co_return true;
      if (ended_) co_return false;
    }
    co_await changed_.wait_unless(seen);
  }
}

}  // namespace zelto::agent
