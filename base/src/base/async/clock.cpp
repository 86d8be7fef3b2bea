/*
 * Supplies the operating system's clock and lets each execution context use another in its place.
 * A ClockService on the context holds a pointer to the current clock, which starts as the system
 * clock and is changed by use_clock. The free sleep functions find the clock through the calling
 * coroutine's executor, turn a duration into a deadline on that same clock and wait there. The
 * clock is not owned, so it has to outlive its use by the context.
 */
#include "base/src/base/async/clock.hpp"

#include <time.h>

#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/context_service.hpp"
#include "base/src/base/async/event_loops.hpp"

namespace zelto {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  std::chrono::nanoseconds since_epoch() const override {
    timespec ts{};
    // A failed call or a time before 1970 reads as zero, so callers see no negative time.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  }

  Task<void> sleep_until(TimePoint deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }

  Task<BranchWait> sleep_until_as_branch(TimePoint deadline) override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // A cancel is an error code here, not an exception to unwind.
    boost::system::error_code cancelled;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    // An expired timer leaves the error code clear and gives false; a cancelled one gives true.
    co_return BranchWait{cancelled == boost::asio::error::operation_aborted};
  }
};

// Holds the clock of one execution context.
class ClockService final : public ContextService<ClockService> {
 public:
  using ContextService::ContextService;

  Clock& clock() const { return *clock_.load(std::memory_order_acquire); }
  // The release store pairs with the acquire load in clock(), so a thread that sees the new
  // pointer also sees the clock it points to fully built.
  void set(Clock& clock) { clock_.store(&clock, std::memory_order_release); }

 private:
  void shutdown() override {}

  std::atomic<Clock*> clock_{&system_clock()};
};

}  // namespace

// Fallback for clocks that only implement sleep_until: an exception from a cancelled sleep passes
// through, and BranchWait is reached only when the sleep completes.
Task<BranchWait> Clock::sleep_until_as_branch(TimePoint deadline) {
  co_await sleep_until(deadline);
  co_return BranchWait{};
}

double Clock::wall_seconds() const {
  // Whole seconds and the fraction apart: nanoseconds since 1970 need more
  // bits than a double has, and rounding them first leaves a stored
  // 1700000123.25 as 1700000123.2500002.
  const std::chrono::nanoseconds since = since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  // For 1700000123.25 s, whole is 1700000123 and the rest is 250000000 ns, or 0.25, so the sum is
  // exact.
  return static_cast<double>(whole.count()) + std::chrono::duration<double>(since - whole).count();
}

std::int64_t Clock::wall_millis() const {
  // The cast truncates: 1999999 ns gives 1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch()).count();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock& clock_of(boost::asio::execution_context& context) {
  // Setting and looking up both go through home_context, so they reach the same service.
  // use_service creates it on first use, which is why a context without a use_clock call has the
  // system clock.
  return boost::asio::use_service<ClockService>(home_context(context)).clock();
}

Clock& clock_of(const boost::asio::any_io_executor& executor) {
  return clock_of(boost::asio::query(executor, boost::asio::execution::context));
}

void use_clock(boost::asio::execution_context& context, Clock& clock) {
  boost::asio::use_service<ClockService>(home_context(context)).set(clock);
}

Task<void> sleep_until(Clock::TimePoint deadline) {
  co_await clock_of(co_await boost::asio::this_coro::executor).sleep_until(deadline);
}

namespace {

Clock::TimePoint deadline_after(const Clock& clock, Clock::Duration duration) {
  const Clock::TimePoint now = clock.now();
  // A huge duration (a "forever" limit) saturates instead of wrapping.
  return duration >= Clock::TimePoint::max() - now ? Clock::TimePoint::max() : now + duration;
}

}  // namespace

Task<void> sleep_for(Clock::Duration duration) {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  co_await clock.sleep_until(deadline_after(clock, duration));
}

Task<BranchWait> sleep_for_as_branch(Clock::Duration duration) {
  // One clock both computes the deadline and sleeps until it; time points of two different clocks
  // need not be comparable.
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  co_return co_await clock.sleep_until_as_branch(deadline_after(clock, duration));
}

}  // namespace zelto
