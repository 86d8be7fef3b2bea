// A channel for exactly one value.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

namespace async_detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList waiters;
};

template <class T>
struct OneshotPolicy {
  using result_type = std::optional<T>;
  std::shared_ptr<OneshotState<T>> state;

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->waiters; }
  bool ready(Waiter&) { return state->value || !state->sender_alive; }
  std::optional<result_type> complete(Waiter&) {
    if (!state->value && state->sender_alive) return std::nullopt;
    result_type value = std::move(state->value);
    state->value.reset();
    return std::optional<result_type>(std::in_place, std::move(value));
  }
  void abandon(Waiter&) {}
};

}  // namespace async_detail

// The sending side: send() once. Dropping it unsent tells the receiver no
// value will come.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<async_detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers the value; false (the value is dropped) when the receiver is
  // gone or the value was already sent.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || !state_->sender_alive) return false;
    state_->value.emplace(std::move(value));
    state_->sender_alive = false;
    state_->waiters.wake_all();
    return true;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->waiters.wake_all();
  }

  std::shared_ptr<async_detail::OneshotState<T>> state_;
};

// The receiving side: receive() gives the value, or nullopt when the sender
// went away without sending. Cancel-safe: a receive that loses a race leaves
// the value for a later receive.
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<async_detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  Task<std::optional<T>> receive() {
    async_detail::OneshotPolicy<T> policy{state_};
    return async_detail::wait_on(std::move(policy));
  }

  // The value if it has come, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    std::optional<T> value = std::move(state_->value);
    state_->value.reset();
    return value;
  }

 private:
  void release() {
    if (!state_) return;
    std::optional<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }

  std::shared_ptr<async_detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<async_detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zelto
