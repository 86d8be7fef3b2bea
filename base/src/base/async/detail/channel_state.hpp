// The shared state behind a bounded or unbounded multi-producer,
// single-consumer channel (see channel.hpp).
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

#include "base/src/base/async/detail/parked_threads.hpp"
#include "base/src/base/async/detail/waiter.hpp"

namespace zelto::async_detail {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  // Room for one more value, counting slots promised to woken senders.
  bool has_room() const { return queue.size() + reserved < capacity; }
  bool closed_for_senders() const { return !receiver_alive || closed; }
  bool ended() const { return queue.empty() && (senders == 0 || closed); }

  void push(T value) {
    queue.push_back(std::move(value));
    receive_waiters.wake_all();
    blocked.changed();
  }

  std::optional<T> pop() {
    if (queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue.front()));
    queue.pop_front();
    grant_room();
    blocked.changed();
    return value;
  }

  // Hands free slots to the senders waiting longest.
  void grant_room() {
    while (!send_waiters.empty() && has_room()) {
      ++reserved;
      send_waiters.wake_front(/*granted=*/true);
    }
  }

  // Wakes everything that waits on a change of the open/closed state.
  void wake_on_close() {
    send_waiters.wake_all();
    receive_waiters.wake_all();
    blocked.changed();
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> queue;
  std::size_t reserved = 0;  // slots granted to woken senders, not yet filled
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;  // the receiver closed: no more values are accepted
  WaitList send_waiters;
  WaitList receive_waiters;
  ParkedThreads blocked;  // threads outside the runtime
};

template <class T>
struct SendPolicy {
  using result_type = bool;  // accepted
  std::shared_ptr<ChannelState<T>> state;
  T* value;  // lives in the sending coroutine's frame

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->send_waiters; }

  bool ready(Waiter& waiter) {
    if (state->closed_for_senders()) return true;
    // Waiting senders go first: a newcomer may not overtake them.
    if (!state->send_waiters.empty() || !state->has_room()) return false;
    ++state->reserved;
    waiter.granted = true;
    return true;
  }

  std::optional<bool> complete(Waiter& waiter) {
    if (waiter.granted) {
      waiter.granted = false;
      --state->reserved;
      if (state->closed_for_senders()) return false;
      state->push(std::move(*value));
      return true;
    }
    if (state->closed_for_senders()) return false;
    return std::nullopt;
  }

  void abandon(Waiter& waiter) {
    if (!waiter.granted) return;
    waiter.granted = false;
    --state->reserved;
    state->grant_room();
  }
};

template <class T>
struct ReceivePolicy {
  using result_type = std::optional<T>;  // nullopt: end of stream
  std::shared_ptr<ChannelState<T>> state;

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->receive_waiters; }
  bool ready(Waiter&) { return !state->queue.empty() || state->ended(); }

  std::optional<result_type> complete(Waiter&) {
    if (auto value = state->pop()) return std::optional<result_type>(std::in_place, std::move(value));
    if (state->ended()) return std::optional<result_type>(std::in_place, std::nullopt);
    return std::nullopt;
  }

  void abandon(Waiter&) {}
};

}  // namespace zelto::async_detail
