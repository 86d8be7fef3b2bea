// A counting semaphore whose waiters are served in arrival order.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "base/src/base/async/task.hpp"

namespace zelto {

class Semaphore;

// One permit of a Semaphore, given back when destroyed. Meant to be held
// across waits (it is not a blocking lock). Move-only.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept;
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

  // False for a default-made or moved-from permit.
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void release();

  std::shared_ptr<State> state_;
};

// A count of permits shared by every copy of the semaphore. acquire() waits
// for a permit; waiters are served first come, first served, and a newcomer
// never overtakes them. Cancel-safe: an acquire that loses a race holds no
// permit, and one handed to it meanwhile goes to the next waiter.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);

  Task<SemaphorePermit> acquire() const;
  std::optional<SemaphorePermit> try_acquire() const;

  // Adds permits, serving waiters first.
  void add_permits(std::size_t count) const;
  std::size_t available() const;

 private:
  static Task<SemaphorePermit> acquire_from(std::shared_ptr<SemaphorePermit::State> state);

  std::shared_ptr<SemaphorePermit::State> state_;
};

}  // namespace zelto
