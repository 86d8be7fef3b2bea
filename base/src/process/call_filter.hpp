// The seccomp filter every confined command runs under, however it is
// confined: it refuses with EPERM io_uring (its requests bypass the
// filter), the kernel's key store, typing into the terminal, connect(), and
// every socket but a local stream or sequenced-packet one; for a command
// that writes nothing, every new socket at all (a connected pair still
// works). A socket file is reached by connect() or by a datagram's address,
// and a read-only mount stops neither, so no program listening on one (a
// terminal multiplexer, a display or session bus, a container daemon) can be
// told to act. Calls of another architecture end the process.
#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

namespace zelto::process {

// The filter's program; empty where this architecture has none (a command
// must then not run confined).
std::vector<sock_filter> command_call_filter(bool allow_local_sockets);

// The same program as bytes, as bubblewrap reads it from a descriptor.
std::string command_call_filter_bytes(bool allow_local_sockets);

}  // namespace zelto::process
