// The signals that ask the program to stop (SIGINT, SIGTERM, SIGHUP) are
// left to its main thread: each thread the program starts is started with
// them blocked, and so blocks them from its first instruction. serve reads
// them from a signal descriptor, which works only while no thread takes
// them, and no worker's blocking call is ever interrupted by one.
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
