#include "runner/src/sap/tunnel/tunnel_services.hpp"

#include "runner/src/devices/requests/send_request.hpp"
#include "runner/src/state/roster/devices.hpp"

namespace zelto::tunnel {

TunnelSeams production_tunnel_seams() {
  TunnelSeams seams;
  seams.connect = sap::tcp_stream_connector();
  seams.send_request = requests::send_request_to_runner;
  seams.peer_online = [](app::App& app, std::string_view id) { return roster::is_runner_online(app, id); };
  return seams;
}

}  // namespace zelto::tunnel
