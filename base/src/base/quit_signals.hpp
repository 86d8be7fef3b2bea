// The signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP) reach
// its main thread alone: each thread the program starts is started with them
// blocked, and so blocks them from its first instruction. The kernel then
// never hands a process-wide signal to a worker, where it would interrupt a
// blocking call, nor to a thread just starting or exiting, where a
// sanitizer's deferred delivery drops it (serve then never stopped).
#pragma once

#include <signal.h>

namespace zelto {

// The quit signals as a set.
sigset_t quit_signal_set();

// Blocks the quit signals in the calling thread while it lives, so that the
// threads started meanwhile inherit the block; the mask before comes back.
class QuitSignalsBlocked {
 public:
  QuitSignalsBlocked();
  ~QuitSignalsBlocked();
  QuitSignalsBlocked(const QuitSignalsBlocked&) = delete;
  QuitSignalsBlocked& operator=(const QuitSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zelto
