// The process guardian: one small process per program that runs commands,
// the parent of every command's keeper.
//
// It is started from the program's own executable (/proc/self/exe) with
// guardian_flag() as its only argument besides the parent's pid, and becomes
// the guardian before main() runs, so every program that spawns through
// this library carries its guardian in itself. It is a subreaper: should a
// keeper die, what it held comes here and is ended at once. Its
// parent-death signal is SIGTERM, which it catches; on that, on the end of
// its socket (the program is gone, whatever ended it), or on SIGINT or
// SIGHUP, it kills every process below it and exits.
#pragma once

#include <sys/types.h>

#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// The argument that makes the program the guardian.
const char* guardian_flag();

// The guardian's loop on its socket: it keeps one keeper ready ahead of the
// next command, sending the program a message of four bytes (0, or the
// errno of why no keeper could be made) with the keeper's socket attached,
// at its start and for every byte the program sends. Never returns.
[[noreturn]] void run_guardian(UniqueFd socket, pid_t parent);

}  // namespace zelto::process
