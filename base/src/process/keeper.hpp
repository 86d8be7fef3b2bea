// The keeper: one process per command, forked by the guardian before the
// command is asked for, that holds everything the command starts.
//
// It is a subreaper, so every process of the command stays below it however
// it detaches. Its child, forked at once, waits for the start frame on the
// keeper's socket and execs the command itself, so starting a command wakes
// no process but that one. The keeper reports how the shell ended over the
// socket, and ends the whole tree when told to kill, when the socket's other
// side goes (the owner dropped the command, or ended in any way, kill -9
// included), or on SIGTERM, SIGINT or SIGHUP. It exits once nothing of the
// command is left.
#pragma once

#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// Never returns.
[[noreturn]] void run_keeper(UniqueFd control);

}  // namespace zelto::process
