// Who holds the other end of an accepted loopback connection, asked of the
// kernel's TCP tables on the blocking pool: the check that lets a listener on
// 127.0.0.1 serve only programs of its own user.
#pragma once

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/net/tcp_socket_owner.hpp"

namespace zelto::net {

// The uid that owns the connecting program's socket; nullopt when the
// socket's ends cannot be read or no table names them.
Task<std::optional<uid_t>> connected_peer_owner(const boost::asio::ip::tcp::socket& socket,
                                                TcpSocketOwnerLookup owner_of);

}  // namespace zelto::net
