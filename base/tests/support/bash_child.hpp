// Child processes of tests: bash running a command, a wait for the end of
// one on a loop of its own, and who is whose parent in /proc.
#pragma once

#include <optional>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/src/process/child_process.hpp"

namespace zelto::testing {

// /bin/bash -c `command` in this process's environment.
process::SpawnOptions bash_options(std::string command);

// Reads a descriptor until end of file (or an error, which a terminal's
// master side gives once its slave has closed).
std::string read_to_end(int fd);

// Blocks until the child has ended; none when its keeper gave no status.
std::optional<process::ExitStatus> wait_for_child(process::ChildProcess& child);

// The parent of a process (0 when it is gone), and the processes whose
// parent it is.
pid_t parent_of(pid_t pid);
std::vector<pid_t> children_of(pid_t pid);

}  // namespace zelto::testing
