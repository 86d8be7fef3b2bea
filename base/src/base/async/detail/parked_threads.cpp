#include "base/src/base/async/detail/parked_threads.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace zelto::async_detail {
namespace {

// Long enough for a peer already running on another core to answer (a
// host replying "at once" takes a microsecond or two), short enough that a
// loaded machine, where the peer waits for a core, loses little to it: a
// longer spin made runs on a busy machine slower, not faster.
constexpr std::chrono::nanoseconds kSpin{5000};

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

// Spins until `done()` or the spin's time is up; whether `done()` held.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 32; ++i) {
      if (done()) return true;
      relax();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

void ParkedThreads::park(std::unique_lock<std::mutex>& lock) {
  const std::uint32_t seen = word_.load(std::memory_order_relaxed);
  lock.unlock();
  if (!spin_until([&] { return word_.load(std::memory_order_acquire) != seen; })) {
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
  if (!spin_until([&] { return lock.try_lock(); })) lock.lock();
}

void ParkedThreads::wake_sleepers() {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zelto::async_detail
