// One exact question to the kernel's socket-diagnostics netlink family:
// which user owns the TCP socket with this address pair. It costs one
// message each way, where reading the procfs tables costs a line per socket
// of the whole machine.
#pragma once

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/result.hpp"

namespace zelto::net {

// The uid of the live socket whose own address is `local` and whose peer is
// `remote`; nullopt when the kernel names none (a socket in TIME_WAIT or a
// listener is no live connection). An error when the netlink family cannot
// be used here (a sandbox that forbids it, a kernel without it), so the
// caller can ask another way.
Result<std::optional<uid_t>> ask_tcp_socket_diag(const boost::asio::ip::tcp::endpoint& local,
                                                 const boost::asio::ip::tcp::endpoint& remote);

}  // namespace zelto::net
