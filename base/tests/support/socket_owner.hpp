// A socket-owner lookup that names one owner for every socket, for tests
// of code that serves or trusts only its own user.
#pragma once

#include <sys/types.h>

#include <optional>

#include "base/src/net/tcp_socket_owner.hpp"

namespace zelto::testing {

// Every socket belongs to `uid`; nullopt: no socket is found.
inline net::TcpSocketOwnerLookup owned_by(std::optional<uid_t> uid) {
  return [uid](const net::TcpEndpoint&, const net::TcpEndpoint&) { return uid; };
}

}  // namespace zelto::testing
