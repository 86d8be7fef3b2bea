/*
 * Wakes suspended coroutines through a mutex-guarded list, beside a counter that lets a wait end
 * without suspending.
 */
#include "base/src/base/async/notify.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "base/src/base/async/detail/waiter.hpp"

namespace zelto {

struct Notify::State {
  std::mutex mutex;
  std::atomic<std::uint64_t> generation{0};
  async_detail::WaitList waiters;
};

namespace {

struct WaitPolicy {
  using result_type = std::monostate;
  std::shared_ptr<Notify::State> state;
  std::optional<std::uint64_t> seen;

  std::mutex& mutex() { return state->mutex; }
  async_detail::WaitList& waiters() { return state->waiters; }
  // Called under the mutex. Without `seen` the wait always suspends; with 5 seen and the
  // generation at 6 it goes on at once.
  bool ready(async_detail::Waiter&) { return seen && state->generation.load() != *seen; }
  std::optional<std::monostate> complete(async_detail::Waiter&) { return std::monostate{}; }
  void abandon(async_detail::Waiter&) {}
};

Task<void> wait_on_state(std::shared_ptr<Notify::State> state, std::optional<std::uint64_t> seen) {
  WaitPolicy policy{std::move(state), seen};
  co_await async_detail::wait_on(std::move(policy));
}

}  // namespace

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify_waiters() const {
  std::lock_guard lock(state_->mutex);
  state_->waiters.wake_all();
}

void Notify::wake() const {
  std::lock_guard lock(state_->mutex);
  // Raised under the mutex, so a wait_unless() starting meanwhile either sees the new number or is
  // already linked for wake_all().
  state_->generation.fetch_add(1);
  state_->waiters.wake_all();
}

std::uint64_t Notify::generation() const { return state_->generation.load(); }

// The task holds its own reference to the state, so it may outlive this Notify.
Task<void> Notify::wait() const { return wait_on_state(state_, std::nullopt); }

Task<void> Notify::wait_unless(std::uint64_t seen) const { return wait_on_state(state_, seen); }

}  // namespace zelto
