#include "runner/src/sap/tunnel/tunnel_services.hpp"

#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/sap/tunnel/tunnel_reach.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::tunnel {

TunnelServices production_tunnel_services() {
  TunnelServices services;
  services.resolve = sap::resolve_host;
  services.connect = sap::tcp_stream_connector();
  services.send_request = requests::send_request_to_runner;
  services.peer_online = [](app::App& app, std::string_view id) { return roster::is_runner_online(app, id); };
  services.own_listeners = own_listening_endpoints;
  return services;
}

}  // namespace zelto::tunnel
