// A steady ticker on the clock seam (the routine ticker, periodic checks).
#pragma once

#include <algorithm>
#include <optional>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

// tick() completes once per period on the clock of the calling task: the
// first tick at once, then every `period` after it, on a fixed schedule that
// does not drift with the time the ticking task spends working. A tick that
// is late (the task was busy) completes at once, and the ticks missed
// meanwhile are skipped rather than bunched. Cancel-safe: a tick that loses
// a race is still due for the next call.
class Interval {
 public:
  // A period below one tick of the clock counts as one tick.
  explicit Interval(Clock::Duration period) : period_(std::max(period, Clock::Duration(1))) {}

  Task<void> tick();

 private:
  Clock::Duration period_;
  std::optional<Clock::TimePoint> next_;
};

}  // namespace zelto
