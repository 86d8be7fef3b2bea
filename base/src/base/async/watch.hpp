// A value that changes over time, watched by any number of receivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

namespace async_detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  WaitList waiters;
};

template <class T>
struct ChangedPolicy {
  using result_type = bool;
  std::shared_ptr<WatchState<T>> state;
  std::uint64_t* seen;  // the receiver's, which outlives the wait

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->waiters; }
  bool ready(Waiter&) { return state->version != *seen || !state->sender_alive; }
  std::optional<bool> complete(Waiter&) {
    if (state->version != *seen) {
      *seen = state->version;
      return true;
    }
    if (!state->sender_alive) return false;
    return std::nullopt;
  }
  void abandon(Waiter&) {}
};

}  // namespace async_detail

template <class T>
class WatchReceiver;

// The one writer of a watched value. Every receiver sees the latest value;
// values set in between may be skipped.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : state_(std::make_shared<async_detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { release(); }

  // Replaces the value and wakes every receiver waiting in changed().
  void send(T value) {
    modify([&](T& current) { current = std::move(value); });
  }

  // Changes the value in place (under the watch's lock: keep `change` short
  // and never wait in it), then wakes the receivers.
  template <class F>
  void modify(F&& change) {
    std::lock_guard lock(state_->mutex);
    std::forward<F>(change)(state_->value);
    ++state_->version;
    state_->waiters.wake_all();
  }

  T value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->waiters.wake_all();
  }

  std::shared_ptr<async_detail::WatchState<T>> state_;
};

// A view of a watched value. Copies start with the same seen version.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.state_, other.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() {
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // A copy of the latest value; does not count as seeing it.
  T value() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A copy of the latest value, which now counts as seen.
  T value_and_mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits until a value this receiver has not seen is set, and marks it
  // seen: true. False once the sender is gone and nothing new came. One
  // changed() at a time per receiver; cancel-safe.
  Task<bool> changed() {
    async_detail::ChangedPolicy<T> policy{state_, &seen_};
    return async_detail::wait_on(std::move(policy));
  }

 private:
  friend class WatchSender<T>;

  explicit WatchReceiver(std::shared_ptr<async_detail::WatchState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }

  WatchReceiver(std::shared_ptr<async_detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }

  std::shared_ptr<async_detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

}  // namespace zelto
