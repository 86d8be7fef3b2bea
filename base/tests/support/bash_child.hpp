// Child processes of tests: bash running a command, and a wait for the end
// of one on a loop of its own.
#pragma once

#include <optional>
#include <string>

#include "base/src/process/child_process.hpp"

namespace zelto::testing {

// /bin/bash -c `command` in this process's environment.
process::SpawnOptions bash_options(std::string command);

// Blocks until the child has ended; none when its keeper gave no status.
std::optional<process::ExitStatus> wait_for_child(process::ChildProcess& child);

}  // namespace zelto::testing
