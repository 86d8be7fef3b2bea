// A broadcast channel: every value sent reaches every receiver subscribed
// at that time. Senders never wait; a slow receiver loses the oldest values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/src/base/async/detail/waiter.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

// The capacity of the App's event channel.
inline constexpr std::size_t kBroadcastCapacity = 512;

// What a receiver gets instead of values it fell too far behind to see:
// `missed` values were overwritten before it read them.
struct Lagged {
  std::uint64_t missed = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};

// Every sender is gone and the receiver has read everything.
struct BroadcastClosed {
  friend bool operator==(const BroadcastClosed&, const BroadcastClosed&) = default;
};

template <class T>
using BroadcastItem = std::variant<T, Lagged, BroadcastClosed>;

namespace async_detail {

// A ring of the last `capacity` values, numbered by sequence.
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : ring(capacity) {}

  std::size_t capacity() const { return ring.size(); }

  std::mutex mutex;
  std::vector<std::optional<T>> ring;
  std::uint64_t head = 0;  // sequence of the oldest value kept
  std::uint64_t next = 0;  // sequence of the next value sent
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaitList waiters;

  // What the receiver at `position` gets, or nullopt when it must wait.
  std::optional<BroadcastItem<T>> read(std::uint64_t& position) {
    if (position < head) {
      Lagged lagged{head - position};
      position = head;
      return BroadcastItem<T>(lagged);
    }
    if (position < next) {
      return BroadcastItem<T>(std::in_place_index<0>, *ring[position++ % capacity()]);
    }
    if (senders == 0) return BroadcastItem<T>(BroadcastClosed{});
    return std::nullopt;
  }
};

template <class T>
struct BroadcastPolicy {
  using result_type = BroadcastItem<T>;
  std::shared_ptr<BroadcastState<T>> state;
  std::uint64_t* position;  // the receiver's, which outlives the wait

  std::mutex& mutex() { return state->mutex; }
  WaitList& waiters() { return state->waiters; }
  bool ready(Waiter&) { return *position < state->next || state->senders == 0; }
  std::optional<result_type> complete(Waiter&) { return state->read(*position); }
  void abandon(Waiter&) {}
};

}  // namespace async_detail

template <class T>
class BroadcastReceiver;

// The sending side; copies are more senders of the same channel. send()
// never waits: with no receiver the value is dropped, and a receiver more
// than `capacity` values behind loses the oldest.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity = kBroadcastCapacity)
      : state_(std::make_shared<async_detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity)) {
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&& other) noexcept = default;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.wake_all();
  }

  // Gives how many receivers will see the value (0: it was dropped).
  std::size_t send(T value) const {
    std::optional<T> overwritten;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.receivers == 0) return 0;
    auto& slot = s.ring[s.next % s.capacity()];
    overwritten.swap(slot);
    slot.emplace(std::move(value));
    ++s.next;
    if (s.next - s.head > s.capacity()) ++s.head;
    s.waiters.wake_all();
    return s.receivers;
  }

  // A receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  std::shared_ptr<async_detail::BroadcastState<T>> state_;
};

// One subscriber: receive() gives the values in the order sent, Lagged when
// values were lost to overwriting (then the oldest value still kept), and
// BroadcastClosed once every sender is gone and all is read. One receive()
// at a time; cancel-safe.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), position_(other.position_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (!state_) return;
    std::vector<std::optional<T>> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    if (--state_->receivers > 0) return;
    // Nobody can read what is kept: free it.
    dropped.resize(state_->capacity());
    dropped.swap(state_->ring);
    state_->head = state_->next;
  }

  Task<BroadcastItem<T>> receive() {
    async_detail::BroadcastPolicy<T> policy{state_, &position_};
    return async_detail::wait_on(std::move(policy));
  }

  // The next item if one is there, without waiting.
  std::optional<BroadcastItem<T>> try_receive() {
    std::lock_guard lock(state_->mutex);
    return state_->read(position_);
  }

 private:
  friend class BroadcastSender<T>;

  explicit BroadcastReceiver(std::shared_ptr<async_detail::BroadcastState<T>> state)
      : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    position_ = state_->next;
  }

  std::shared_ptr<async_detail::BroadcastState<T>> state_;
  std::uint64_t position_ = 0;
};

}  // namespace zelto
