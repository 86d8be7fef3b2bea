// A wake-up signal with a generation counter (the sync task's wake-up).
#pragma once

#include <cstdint>
#include <memory>

#include "base/src/base/async/task.hpp"

namespace zelto {

// Copies share one signal. notify_waiters() wakes every task waiting at that
// moment; a wake-up given while nobody waits is not kept. The generation is
// a 64-bit counter that wake() raises, so a task that was busy can tell that
// a wake-up came meanwhile: read generation(), work, then
// wait_unless(seen).
class Notify {
 public:
  Notify();

  void notify_waiters() const;

  // Raises the generation by one, then wakes the waiters.
  void wake() const;

  std::uint64_t generation() const;

  // Waits for the next notify_waiters() or wake().
  Task<void> wait() const;

  // Returns at once when the generation differs from `seen`; otherwise like
  // wait(). The check and the start of the wait are one step, so no wake()
  // slips between them.
  Task<void> wait_unless(std::uint64_t seen) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelto
