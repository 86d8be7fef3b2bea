/*
 * Adds the quit signals to the calling thread's mask and, when the guard ends, puts back the mask
 * saved at its start.
 */
#include "base/src/base/quit_signals.hpp"

#include <pthread.h>

#include <initializer_list>

namespace zelto {

sigset_t quit_signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&set, signal);
  return set;
}

QuitSignalsBlocked::QuitSignalsBlocked() {
  const sigset_t set = quit_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// Restoring the saved mask, not unblocking, lets guards nest: signals blocked before this one stay
// blocked.
QuitSignalsBlocked::~QuitSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace zelto
