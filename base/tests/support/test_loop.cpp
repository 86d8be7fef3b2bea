#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {

TestLoop::TestLoop() : context_(1) { use_clock(context_, clock_); }

TestLoop::~TestLoop() {
  // Unwinds what is still suspended in the loop while the clock is alive.
  context_.restart();
  context_.poll();
}

std::size_t TestLoop::run_until_idle() {
  std::size_t total = 0;
  for (;;) {
    context_.restart();
    std::size_t ran = context_.poll();
    if (ran == 0) return total;
    total += ran;
  }
}

void TestLoop::advance(Clock::Duration duration) {
  const Clock::TimePoint target = clock_.now() + duration;
  run_until_idle();
  while (auto next = clock_.next_deadline()) {
    if (*next > target) break;
    clock_.advance_to(*next);
    run_until_idle();
  }
  clock_.advance_to(target);
  run_until_idle();
}

}  // namespace zelto::testing
