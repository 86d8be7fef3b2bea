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

void block_quit_signals_in_this_thread() {
  const sigset_t set = quit_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zelto
