#include "base/tests/support/test_loop.hpp"

#include <chrono>
#include <thread>

#include "base/src/base/async/blocking_work.hpp"

namespace zelto::testing {
namespace {

constexpr std::chrono::milliseconds kBlockingWorkQuiet{250};

}  // namespace

TestLoop::TestLoop() : context_(1) { use_clock(context_, clock_); }

TestLoop::~TestLoop() {
  // Unwinds what is still suspended in the loop while the clock is alive.
  context_.restart();
  context_.poll();
}

std::size_t TestLoop::run_until_idle() {
  std::size_t total = 0;
  // Work on the blocking pool posts back from another thread: the loop is
  // idle once that has come back too, or once none of it has finished for
  // a while (work that waits on something the test does later).
  auto quiet_since = std::chrono::steady_clock::now();
  std::size_t last_unfinished = 0;
  for (;;) {
    context_.restart();
    const std::size_t ran = context_.poll();
    total += ran;
    const auto now = std::chrono::steady_clock::now();
    if (ran != 0) {
      quiet_since = now;
      continue;
    }
    const std::size_t unfinished = unfinished_blocking_work(context_);
    if (unfinished == 0) {
      context_.restart();
      if (context_.poll() == 0) return total;
      continue;
    }
    if (unfinished != last_unfinished) quiet_since = now;
    last_unfinished = unfinished;
    if (now - quiet_since >= kBlockingWorkQuiet) return total;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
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
