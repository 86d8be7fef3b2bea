// The threads outside the runtime (a script thread, a host that runs on a
// thread of its own) that wait on a channel's state. They park on one futex
// word: a change bumps the word, and only when a thread is asleep on it does
// the change cost a system call, one wake.
//
// A parked thread first looks for a change for up to 50 microseconds, at
// first spinning, then offering its core between looks: a peer that answers
// soon (a host settling a call, a script sending its next one) is seen with
// neither side asleep. A condition variable would cost twice the sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zelto::async_detail {

class ParkedThreads {
 public:
  ParkedThreads() = default;
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  // Blocks the calling thread until `ready()` holds. `lock` holds the
  // primitive's mutex on entry and on return; `ready` reads the state under
  // it, and is left to the primitive's changes while the thread is parked.
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) park(lock);
  }

  // After any change a parked thread may be waiting for, under the
  // primitive's mutex.
  void changed() {
    word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_sleepers();
  }

 private:
  // Unlocks, returns once a change came (or spuriously), locked again.
  void park(std::unique_lock<std::mutex>& lock);
  void wake_sleepers();

  std::atomic<std::uint32_t> word_{0};
  std::atomic<std::uint32_t> sleepers_{0};  // threads in the kernel's wait, or about to be
};

}  // namespace zelto::async_detail
