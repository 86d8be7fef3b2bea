// Ending every process below a subreaper.
//
// A process that is PR_SET_CHILD_SUBREAPER receives every orphan of its
// subtree, so the processes that descend from it by parent links are exactly
// what it started, however they detached (background, nohup, setsid, a
// double fork whose middle process exited). Once none of them is left, it
// has no children.
#pragma once

#include <sys/types.h>

#include <functional>

namespace zelto::process {

// Stops with SIGSTOP every process that descends from `top` by parent links
// (frozen processes cannot fork, so a few rounds of reading /proc reach a
// fixed point), then sends each SIGKILL through its own pidfd. A direct child
// of `top` for which `spared` holds is left alone with all that descends
// from it. `top` itself is never signalled. Every failure is ignored.
void kill_descendants(pid_t top, const std::function<bool(pid_t child)>& spared = {});

// Blocks a subreaper's signals and opens a non-blocking signalfd that reads
// them: SIGCHLD for its orphans, and SIGTERM, SIGINT and SIGHUP, the polite
// kills that end its tree. Returns -1 when the descriptor cannot be made.
int open_subreaper_signal_fd();

}  // namespace zelto::process
