#include "runner/src/sap/tunnel/tunnel_services.hpp"

#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/sap/tunnel/tunnel_reach.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::tunnel {

TunnelServices production_tunnel_services() {
  TunnelServices services;
  services.resolve = sap::resolve_host;
  services.connect = sap::tcp_stream_connector();
  // A tunnel's chunks wait for the relay in memory: the tunnel ends with
  // the process, so nothing of it is worth a restart.
  services.send_request = [](app::App& app, std::string runner_id, std::string verb, json::Value body,
                             std::chrono::seconds limit) {
    return requests::send_request_to_runner(app, std::move(runner_id), std::move(verb), std::move(body), limit,
                                            requests::Queueing::in_memory);
  };
  services.peer_online = [](app::App& app, std::string_view id) { return roster::is_runner_online(app, id); };
  services.own_listeners = own_listening_endpoints;
  return services;
}

}  // namespace zelto::tunnel
