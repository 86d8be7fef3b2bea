// What every connection of the local server shares: the App, the methods,
// and the rules that keep a connection from reaching more than its own
// user's Runner or holding more than its share of it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/net/tcp_socket_owner.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

class MethodRegistry;

struct LocalApi {
  std::shared_ptr<app::App> app;
  std::shared_ptr<const MethodRegistry> methods;
  // Who owns the client's end of a connection to /ws: only the serve's own
  // user is served, since the API hands out keys and runs commands.
  net::TcpSocketOwnerLookup client_owner = net::find_tcp_socket_owner;
  uid_t own_uid = ::geteuid();
  // How long a connection may take to send a whole request head.
  Clock::Duration head_limit = std::chrono::seconds(30);
  // The pause after an accept that failed for want of file descriptors or
  // memory, which would fail again at once.
  Clock::Duration accept_back_off = std::chrono::milliseconds(100);
};

}  // namespace zelto::local_api
