// The clock: every time reading, timer and sleep of zelto goes through a
// Clock, so tests replace it with a manual clock they advance and run
// back-offs, time-outs and tickers in virtual time.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/src/base/async/branch_wait.hpp"
#include "base/src/base/async/task.hpp"

namespace boost::asio {
class execution_context;
}

namespace zelto {

// A source of steady time, wall time and sleeps. Implementations are safe to
// use from any thread.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for deadlines and elapsed times.
  virtual TimePoint now() const = 0;

  // Time since 1970-01-01 UTC; zero when the system clock fails or reads
  // before 1970.
  virtual std::chrono::nanoseconds since_epoch() const = 0;

  // Completes once now() has reached `deadline` (at once when it has).
  // Cancelling the wait (a lost race) ends it early.
  virtual Task<void> sleep_until(TimePoint deadline) = 0;
  // The same sleep as a branch of race(): cancelled by the race, it ends
  // without an exception (branch_wait.hpp). A clock without its own throws
  // as sleep_until does.
  virtual Task<BranchWait> sleep_until_as_branch(TimePoint deadline);

  // Seconds since 1970 with fraction, as stored in records; 0 on failure.
  double wall_seconds() const;

  // Whole milliseconds since 1970; 0 on failure.
  std::int64_t wall_millis() const;
};

// The real clocks of the operating system.
Clock& system_clock();

// The clock of the code that runs on `context`: the system clock unless
// use_clock replaced it. The clock must outlive the context's tasks.
Clock& clock_of(boost::asio::execution_context& context);
Clock& clock_of(const boost::asio::any_io_executor& executor);
void use_clock(boost::asio::execution_context& context, Clock& clock);

// Sleeps on the clock of the calling coroutine's executor.
Task<void> sleep_until(Clock::TimePoint deadline);
Task<void> sleep_for(Clock::Duration duration);
// sleep_for as a branch of race() (Clock::sleep_until_as_branch).
Task<BranchWait> sleep_for_as_branch(Clock::Duration duration);

}  // namespace zelto
