/*
 * Keeps virtual time and a sorted map of pending sleeps under one mutex. A sleep registers a
 * cancellation token under its deadline and waits for it; advancing moves both times and cancels
 * the tokens that are due. Other threads can block until a given sleep is registered.
 */
#include "base/tests/support/manual_clock.hpp"

#include <vector>

namespace zelto::testing {
Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::nanoseconds ManualClock::since_epoch() const {
  std::lock_guard lock(mutex_);
  return since_epoch_;
}

Task<void> ManualClock::sleep_until(TimePoint deadline) {
  CancellationToken alarm;
  std::optional<Key> key;
  {
    std::lock_guard lock(mutex_);
    if (deadline > now_) {
      key.emplace(deadline, next_sequence_++);
      sleepers_.emplace(*key, alarm);
      sleeping_.notify_all();
    }
  }
  // A deadline already reached registers nothing and returns without suspending.
  if (!key) co_return;
  // Takes the sleep off the clock however this coroutine ends: woken, or
  // unwound because it lost a race.
  struct Registration {
    ManualClock* clock;
    Key key;
    ~Registration() { clock->forget(key); }
  } registration{this, *key};
  co_await alarm.cancelled();
}

void ManualClock::forget(const Key& key) {
  std::lock_guard lock(mutex_);
  // Does nothing for a woken sleep, whose entry advance_to has already erased.
  sleepers_.erase(key);
}

void ManualClock::advance(Duration duration) { advance_to(now() + duration); }

void ManualClock::advance_to(TimePoint when) {
  std::vector<CancellationToken> due;
  {
    std::lock_guard lock(mutex_);
    // Time never runs backwards, and moving to the present wakes nobody.
    if (when <= now_) return;
    since_epoch_ += std::chrono::duration_cast<std::chrono::nanoseconds>(when - now_);
    now_ = when;
    // The largest sequence number puts the bound after every sleep due exactly at `when`, so those
    // wake too.
    auto end = sleepers_.upper_bound(Key(when, UINT64_MAX));
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(it->second);
    sleepers_.erase(sleepers_.begin(), end);
  }
  // Cancelled after the lock is released: a sleeper that resumed right here would call forget,
  // which takes the same mutex.
  for (auto& alarm : due) alarm.cancel();
}

std::optional<Clock::TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first.first;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

void ManualClock::set_since_epoch(std::chrono::nanoseconds since_epoch) {
  std::lock_guard lock(mutex_);
  since_epoch_ = since_epoch;
}

}  // namespace zelto::testing

namespace zelto::testing {

bool ManualClock::wait_for_sleeper(TimePoint deadline, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return sleeping_.wait_for(lock, timeout, [&] {
    // Sequence 0 sorts before any other entry with this deadline, so this finds the first of them,
    // or a later deadline that the next test rejects.
    const auto first = sleepers_.lower_bound(Key(deadline, 0));
    return first != sleepers_.end() && first->first.first == deadline;
  });
}

}  // namespace zelto::testing
