// Multi-producer, single-consumer channels: bounded (a send waits while the
// channel is full) and unbounded (a push never waits).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/src/base/async/detail/channel_state.hpp"
#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto {

// The error text of a send to a channel whose receiver is gone or closed.
inline constexpr std::string_view kChannelClosed = "channel closed";

template <class T>
class Receiver;

namespace async_detail {

// Counts the live sending handles of a channel; the last one to go ends the
// stream for the receiver once the queue is drained.
template <class T>
class SenderHandle {
 public:
  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  SenderHandle(const SenderHandle& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  SenderHandle(SenderHandle&& other) noexcept = default;
  SenderHandle& operator=(SenderHandle other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~SenderHandle() { release(); }

  // True once the receiver is gone or closed: every send fails. A
  // default-made or moved-from sender is closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed_for_senders();
  }

 protected:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->wake_on_close();
  }

  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace async_detail

// The sending side of a bounded channel. Copies are more senders of the same
// channel. send() waits while the channel holds `capacity` values (senders
// are served in arrival order) and fails at once with kChannelClosed when the
// receiver is gone or closed.
template <class T>
class Sender : public async_detail::SenderHandle<T> {
 public:
  using async_detail::SenderHandle<T>::SenderHandle;

  // Cancel-safe: a send that loses a race has not queued its value.
  Task<Status> send(T value) const { return send_to(this->state_, std::move(value)); }

  // What send() would give at once, without its wait: none (the value left
  // as it was) while the channel is full or an earlier send still waits.
  std::optional<Status> try_send(T& value) const {
    auto& state = *this->state_;
    std::lock_guard lock(state.mutex);
    if (state.closed_for_senders()) return fail(std::string(kChannelClosed));
    if (!state.send_waiters.empty() || !state.has_room()) return std::nullopt;
    state.push(std::move(value));
    return Status();
  }

  // For threads outside the runtime (a script thread): blocks the thread
  // while the channel is full. Never call it from a task.
  Status send_blocking(T value) const {
    auto& state = *this->state_;
    std::unique_lock lock(state.mutex);
    state.blocked.wait(lock, [&] {
      return state.closed_for_senders() || (state.send_waiters.empty() && state.has_room());
    });
    if (state.closed_for_senders()) return fail(std::string(kChannelClosed));
    state.push(std::move(value));
    return Status();
  }

 private:
  // Holds the state, not the sender: the task may outlive the handle.
  static Task<Status> send_to(std::shared_ptr<async_detail::ChannelState<T>> state, T value) {
    async_detail::SendPolicy<T> policy{std::move(state), &value};
    bool accepted = co_await async_detail::wait_on(std::move(policy));
    if (!accepted) co_return fail(std::string(kChannelClosed));
    co_return Status();
  }
};

// The sending side of an unbounded channel: push() never waits. Copies are
// more senders of the same channel.
template <class T>
class UnboundedSender : public async_detail::SenderHandle<T> {
 public:
  using async_detail::SenderHandle<T>::SenderHandle;

  // Queues the value; false (the value is dropped) when the receiver is gone
  // or closed.
  bool push(T value) const {
    std::lock_guard lock(this->state_->mutex);
    if (this->state_->closed_for_senders()) return false;
    this->state_->push(std::move(value));
    return true;
  }
};

// The receiving side of a channel; one per channel. receive() gives values
// in the order they were queued, and nullopt (end of stream) once every
// sender is gone, or the receiver was closed, and the queue is drained.
// Dropping the receiver drops the queued values and fails every later send.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<async_detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // One receive at a time. Cancel-safe: a receive that loses a race takes
  // nothing from the queue.
  Task<std::optional<T>> receive() {
    async_detail::ReceivePolicy<T> policy{state_};
    return async_detail::wait_on(std::move(policy));
  }

  // The next queued value, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return state_->pop();
  }

  // Whether a value waits in the queue, without taking it.
  bool has_queued() const {
    std::lock_guard lock(state_->mutex);
    return !state_->queue.empty();
  }

  // For threads outside the runtime: blocks the thread until a value or the
  // end of the stream. Never call it from a task.
  std::optional<T> receive_blocking() {
    auto& state = *state_;
    std::unique_lock lock(state.mutex);
    state.blocked.wait(lock, [&] { return !state.queue.empty() || state.ended(); });
    return state.pop();
  }

  // Refuses further values; those already queued can still be received.
  void close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->wake_on_close();
  }

 private:
  void release() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
    state_->wake_on_close();
  }

  std::shared_ptr<async_detail::ChannelState<T>> state_;
};

// A bounded channel holding at most `capacity` (at least 1) values.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<async_detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// An unbounded channel: pushes never wait.
template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<async_detail::ChannelState<T>>(async_detail::kUnbounded);
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace zelto
