// Which user a TCP socket on this computer belongs to, from the kernel.
// Both ends of a loopback connection are sockets of this computer, so each
// side can ask who holds the other: a client learns whether the listener is
// its own user's, a server whether the connecting program is.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace zelto::net {

using TcpEndpoint = boost::asio::ip::tcp::endpoint;

// The uid of the socket whose own address is `local` and whose peer is
// `remote`, from `table`, the text of procfs net/tcp or net/tcp6 (an IPv4
// endpoint also matches its IPv4-mapped form in the IPv6 table); nullopt
// when no row names that pair.
std::optional<uid_t> tcp_socket_owner_in_table(std::string_view table, const TcpEndpoint& local,
                                               const TcpEndpoint& remote);

// Asks the kernel for that one socket (socket-diagnostics netlink); where
// that family cannot be used, looks in /proc/net/tcp, then in
// /proc/net/tcp6. nullopt when no live socket has that pair or nothing can
// be read. Makes system calls that may wait: call it off the workers.
std::optional<uid_t> find_tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote);

// (the socket's own address, its peer's) -> owner uid.
using TcpSocketOwnerLookup = std::function<std::optional<uid_t>(const TcpEndpoint& local, const TcpEndpoint& remote)>;

}  // namespace zelto::net
