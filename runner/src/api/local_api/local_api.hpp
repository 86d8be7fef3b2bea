// What every connection of the local server shares: the App, the methods,
// and the rules that keep a connection from reaching more than its own
// user's Runner or holding more than its share of it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/net/tcp_socket_owner.hpp"
#include "runner/src/api/local_api/head_waiters.hpp"
#include "runner/src/state/roster/shared_snapshot.hpp"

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
  // memory, which would fail again at once, when no connection that waits
  // for its request head could be closed to make room.
  Clock::Duration accept_back_off = std::chrono::milliseconds(100);
  std::shared_ptr<HeadWaiters> head_waiters = std::make_shared<HeadWaiters>();
  // The snapshot the connections whose client fell behind the App's events
  // send in place of the events lost.
  std::shared_ptr<roster::SharedSnapshot> lagged_snapshot = std::make_shared<roster::SharedSnapshot>();
  // The WebSocket connections open now; a quitting serve waits a little
  // for them to close.
  std::shared_ptr<std::atomic<std::uint32_t>> open_connections = std::make_shared<std::atomic<std::uint32_t>>(0);
};

// Counts a connection as open for as long as it lives.
class OpenConnection {
 public:
  explicit OpenConnection(std::atomic<std::uint32_t>& count) : count_(count) { count_.fetch_add(1); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ~OpenConnection() { count_.fetch_sub(1); }

 private:
  std::atomic<std::uint32_t>& count_;
};

}  // namespace zelto::local_api
