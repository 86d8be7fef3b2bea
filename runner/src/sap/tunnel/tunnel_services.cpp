#include "runner/src/sap/tunnel/tunnel_services.hpp"

#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::tunnel {

TunnelServices production_tunnel_services() {
  TunnelServices services;
  services.connect = sap::tcp_stream_connector();
  services.send_request = requests::send_request_to_runner;
  services.peer_online = [](app::App& app, std::string_view id) { return roster::is_runner_online(app, id); };
  return services;
}

}  // namespace zelto::tunnel
