// A refresh that brings one copy up to date with a source that many threads
// change, run by one thread at a time: a call made while another thread
// runs it returns at once and has that thread run it once more. Every
// change made before a call is seen by a run that starts after the call,
// so the copy ends up current, yet a burst of changes costs a few runs
// instead of one run each, queued behind one another.
#pragma once

#include <atomic>
#include <utility>

namespace zelto {

class CoalescedRun {
 public:
  // Runs `refresh` until no call came in during its last run, or leaves it
  // to the thread that runs it now. The thread that returns early does not
  // wait for the run that covers its change. `refresh` must not call run on
  // the same object: it would ask itself again for ever.
  template <class Refresh>
  void run(Refresh&& refresh) {
    int state = state_.load(std::memory_order_acquire);
    for (;;) {
      if (state == kIdle) {
        if (state_.compare_exchange_weak(state, kRunning, std::memory_order_acq_rel)) break;
      } else if (state == kAskedAgain ||
                 state_.compare_exchange_weak(state, kAskedAgain, std::memory_order_acq_rel)) {
        return;
      }
    }
    for (;;) {
      refresh();
      int ran = kRunning;
      if (state_.compare_exchange_strong(ran, kIdle, std::memory_order_acq_rel)) return;
      state_.store(kRunning, std::memory_order_release);
    }
  }

 private:
  static constexpr int kIdle = 0;
  static constexpr int kRunning = 1;
  static constexpr int kAskedAgain = 2;
  std::atomic<int> state_{kIdle};
};

}  // namespace zelto
