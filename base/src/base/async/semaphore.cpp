/*
 * Keeps the count and the queue of waiters in one shared state behind a mutex, which semaphores,
 * permits and waiting tasks co-own. A permit comes either straight from the count, when it is
 * above zero and nobody queues, or from a returning permit that serve() passes to the front
 * waiter. A permit's destructor returns it through give_back().
 */
#include "base/src/base/async/semaphore.hpp"

#include <mutex>

#include "base/src/base/async/detail/waiter.hpp"

namespace zelto {

struct SemaphorePermit::State {
  std::mutex mutex;
  std::size_t permits = 0;
  async_detail::WaitList waiters;

  // Hands free permits to the waiters in order. Called with the mutex held.
  void serve() {
    while (permits > 0 && !waiters.empty()) {
      --permits;
      waiters.wake_front(/*granted=*/true);
    }
  }

  // Needs the mutex held, as it takes no lock itself. With two waiters and no permits, a count of
  // 3 serves both and leaves 1.
  void give_back(std::size_t count) {
    permits += count;
    serve();
  }
};

namespace {

using State = SemaphorePermit::State;

struct AcquirePolicy {
  using result_type = bool;
  std::shared_ptr<State> state;

  std::mutex& mutex() { return state->mutex; }
  async_detail::WaitList& waiters() { return state->waiters; }

  bool ready(async_detail::Waiter& waiter) {
    // A free permit is refused while others queue, so a newcomer can't overtake them.
    if (!state->waiters.empty() || state->permits == 0) return false;
    --state->permits;
    waiter.granted = true;
    return true;
  }

  std::optional<bool> complete(async_detail::Waiter& waiter) {
    if (!waiter.granted) return std::nullopt;
    waiter.granted = false;
    return true;
  }

  void abandon(async_detail::Waiter& waiter) {
    if (!waiter.granted) return;
    waiter.granted = false;
    state->give_back(1);
  }
};

}  // namespace

// Takes the state, not the semaphore: the task may outlive the handle it came
// from.
Task<SemaphorePermit> Semaphore::acquire_from(std::shared_ptr<State> state) {
  // The policy gets a copy of the pointer, since the permit made below still needs the state.
  AcquirePolicy policy{state};
  co_await async_detail::wait_on(std::move(policy));
  co_return SemaphorePermit(std::move(state));
}

SemaphorePermit::SemaphorePermit(SemaphorePermit&& other) noexcept : state_(std::move(other.state_)) {}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  // Without this check, self-assignment would give the permit back and leave the handle empty.
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() { release(); }

void SemaphorePermit::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->give_back(1);
  }
  // Dropped only after the lock is released: this may be the last owner, and the mutex lives in
  // the state.
  state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<State>()) {
  state_->permits = permits;
}

Task<SemaphorePermit> Semaphore::acquire() const { return acquire_from(state_); }

std::optional<SemaphorePermit> Semaphore::try_acquire() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->waiters.empty() || state_->permits == 0) return std::nullopt;
  --state_->permits;
  return SemaphorePermit(state_);
}

void Semaphore::add_permits(std::size_t count) const {
  std::lock_guard lock(state_->mutex);
  state_->give_back(count);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

}  // namespace zelto
