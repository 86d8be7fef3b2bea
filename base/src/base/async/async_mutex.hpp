// An asynchronous lock with one permit, held across waits: the per-chat turn
// gate, which keeps the turns of one chat from overlapping.
#pragma once

#include <optional>

#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

// Owning the guard is owning the lock; destroying it unlocks.
using AsyncMutexGuard = SemaphorePermit;

// Copies share one lock. lock() waits for it; waiters get it in arrival
// order. Unlike a blocking mutex, holding the guard across a co_await is the
// point. Cancel-safe: a lock() that loses a race does not hold the lock.
class AsyncMutex {
 public:
  AsyncMutex() : permits_(1) {}

  Task<AsyncMutexGuard> lock() const { return permits_.acquire(); }
  std::optional<AsyncMutexGuard> try_lock() const { return permits_.try_acquire(); }
  bool is_locked() const { return permits_.available() == 0; }

 private:
  Semaphore permits_;
};

}  // namespace zelto
