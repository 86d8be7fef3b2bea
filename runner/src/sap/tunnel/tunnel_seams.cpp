/*
 * Fills a tunnel's replaceable outside calls with the real ones: TCP connect, request sending, and
 * an online check that asks the app.
 */
#include "runner/src/sap/tunnel/tunnel_seams.hpp"

#include "runner/src/app/devices.hpp"
#include "runner/src/requests/send_request.hpp"

namespace zelto::sap {

TunnelSeams production_tunnel_seams() {
  TunnelSeams seams;
  seams.connect = tcp_stream_connector();
  seams.send_request = requests::send_request_to_runner;
  seams.peer_online = [](app::App& app, std::string_view id) { return app::is_runner_online(app, id); };
  return seams;
}

}  // namespace zelto::sap
