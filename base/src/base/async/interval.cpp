#include "base/src/base/async/interval.hpp"

#include <boost/asio/this_coro.hpp>

namespace zelto {

Task<void> Interval::tick() {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  if (!next_) {
    next_ = clock.now() + period_;
    co_return;
  }
  if (*next_ > clock.now()) co_await clock.sleep_until(*next_);
  // The next tick is the first one of the schedule still ahead.
  const Clock::TimePoint now = clock.now();
  *next_ += period_;
  if (*next_ <= now) *next_ += ((now - *next_) / period_ + 1) * period_;
}

}  // namespace zelto
