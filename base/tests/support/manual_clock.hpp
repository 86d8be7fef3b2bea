// A clock that stands still until the test moves it, so retry back-offs,
// time-outs and tickers run in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"

namespace zelto::testing {

// Steady time starts at an arbitrary point and wall time at 2023-11-14
// 22:13:20 UTC; both move only through advance(). Sleeps end in deadline
// order (equal deadlines in the order they began) when time reaches them.
class ManualClock final : public Clock {
 public:
  static constexpr std::chrono::seconds kWallStart{1'700'000'000};

  ManualClock() = default;

  TimePoint now() const override;
  std::chrono::nanoseconds since_epoch() const override;
  Task<void> sleep_until(TimePoint deadline) override;

  // Moves both clocks forward and ends every sleep that is due.
  void advance(Duration duration);
  void advance_to(TimePoint when);

  // The earliest deadline of a pending sleep.
  std::optional<TimePoint> next_deadline() const;
  std::size_t sleepers() const;
  // Blocks the calling thread until a task sleeps until exactly `deadline`
  // (a task on another thread reached its wait) or `timeout` passes in real
  // time; true when it did.
  bool wait_for_sleeper(TimePoint deadline, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Sets wall time (zero stands for a failed system clock).
  void set_since_epoch(std::chrono::nanoseconds since_epoch);

 private:
  // Keyed by deadline, then by a sequence number that keeps equal deadlines
  // in the order they began.
  using Key = std::pair<TimePoint, std::uint64_t>;
  using Sleepers = std::map<Key, CancellationToken>;

  void forget(const Key& key);

  mutable std::mutex mutex_;
  mutable std::condition_variable sleeping_;
  TimePoint now_{std::chrono::hours(1)};
  std::chrono::nanoseconds since_epoch_{kWallStart};
  std::uint64_t next_sequence_ = 0;
  Sleepers sleepers_;
};

}  // namespace zelto::testing
