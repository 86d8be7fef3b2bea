// Ending a process together with every process it started.
#pragma once

#include <sys/types.h>

namespace zelto::process {

// Freezes the process's group (or the process alone when it leads none) with
// SIGSTOP, collects from /proc every process that descends from it by parent
// links, or shares its group or session, freezing each as it is found, then
// sends SIGKILL to the group and to each collected process through its own
// pidfd. Every failure is ignored; a pid of 0 does nothing.
//
// Safe only for a pid whose process its caller has not reaped yet (a child
// held by ChildProcess). A descendant that left both the group and the chain
// of parents (a double fork into a new session whose middle process already
// exited) is out of reach.
void kill_process_tree(pid_t pid);

// The same with the leader's pidfd already open.
void kill_process_tree(pid_t pid, int leader_pidfd);

}  // namespace zelto::process
