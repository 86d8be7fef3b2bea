#include "base/src/base/async/detail/parked_threads.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace zelto::async_detail {
namespace {

// How long a parked thread looks for a change before it sleeps. Sleeping
// costs both sides a system call and the sleeper the kernel's wake-up, far
// more on a virtual machine than the peer's work it waits for:
// a host settling a call at once (a microsecond or two), a script running
// its loop up to its next call (several microseconds of JavaScript).
//
// Only the first half microsecond is a plain spin, for a peer already
// answering. After it the core is offered to other threads between looks: a
// peer waiting for this very core (both pinned to few cores, or a busy
// machine) runs at once instead of after the spin, and a plain spin would
// use up the spinner's share of a contended core, so that the work that
// follows the wait runs later. With both threads on one core, a longer plain
// spin made each call slower by as much. A wait longer than both is a real
// wait (a tool, I/O) beside which the sleep is cheap.
constexpr std::chrono::nanoseconds kPlainSpin{500};
constexpr std::chrono::nanoseconds kYieldingSpin{49500};

// The waker holds the mutex only for a short critical section.
constexpr std::chrono::nanoseconds kLockSpin{5000};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Looks for `done()` a few times, pausing between looks; whether it held.
template <class Done>
bool look(Done& done) {
  for (int i = 0; i < 32; ++i) {
    if (done()) return true;
    relax();
  }
  return false;
}

// Spins until `done()` or `plain` is up, then yields the core between looks
// until `yielding` more is up; whether `done()` held.
template <class Done>
bool spin_until(Done done, std::chrono::nanoseconds plain, std::chrono::nanoseconds yielding = {}) {
  const auto plain_until = std::chrono::steady_clock::now() + plain;
  do {
    if (look(done)) return true;
  } while (std::chrono::steady_clock::now() < plain_until);
  if (yielding <= std::chrono::nanoseconds::zero()) return false;
  const auto until = plain_until + yielding;
  do {
    sched_yield();
    if (look(done)) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

void ParkedThreads::park(std::unique_lock<std::mutex>& lock) {
  const std::uint32_t seen = word_.load(std::memory_order_relaxed);
  lock.unlock();
  if (!spin_until([&] { return word_.load(std::memory_order_acquire) != seen; }, kPlainSpin, kYieldingSpin)) {
    // Counted before the word is read again, so that a change either is
    // seen here or sees the sleeper and wakes it.
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (word_.load(std::memory_order_seq_cst) == seen) {
      // The kernel sleeps only while the word still holds `seen`.
      syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  // The waker still holds the mutex for a moment after its change: waiting
  // for it here keeps the woken thread from sleeping a second time on the
  // mutex, and the waker from a second system call to wake it.
  if (!spin_until([&] { return lock.try_lock(); }, kLockSpin)) lock.lock();
}

void ParkedThreads::wake_sleepers() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zelto::async_detail
