// What a tunnel reaches outside its own code with, replaceable in tests:
// the name lookup and TCP connect to the SAP system, the request exchange with the peer,
// whether the peer is online, the Runner's own listening endpoints, and a
// gate tests hold deliveries at.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/reachability.hpp"

namespace zelto::app {
class App;
}

namespace zelto::tunnel {

struct TunnelServices {
  std::function<Task<sap::ResolvedHost>(std::string host, std::uint16_t port)> resolve;
  // Given a literal address that resolve gave.
  sap::TcpStreamConnector connect;
  std::function<Task<Result<json::Value>>(app::App&, std::string runner_id, std::string verb, json::Value body,
                                          std::chrono::seconds limit)>
      send_request;
  std::function<bool(app::App&, std::string_view device_id)> peer_online;
  // The endpoints this Runner listens on, which no tunnel may reach.
  std::function<std::vector<boost::asio::ip::tcp::endpoint>(app::App&)> own_listeners;
  // Runs after a delivery left the table's lock, before its messages enter
  // the channel; empty in the program.
  std::function<Task<void>(std::uint64_t first_seq)> after_table_unlock;
};

// The program's: a real lookup and connect, send_request_to_runner,
// is_runner_online, own_listening_endpoints.
TunnelServices production_tunnel_services();

}  // namespace zelto::tunnel
