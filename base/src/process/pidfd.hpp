// The pidfd system calls (glibc 2.36 declares them without C linkage for
// C++, so they are called directly).
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zelto::process {

// A descriptor that refers to the process itself, never to a later process
// that reuses its pid; -1 with errno on failure.
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)); }

// Sends a signal through a pidfd; failures (the process is gone) are ignored.
inline void signal_pidfd(int pidfd, int signal) {
  if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U);
}

}  // namespace zelto::process
