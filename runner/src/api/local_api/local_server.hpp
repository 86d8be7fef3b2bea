// The local server's HTTP side: the accept loop and the routes, GET / with
// the text "zelto" and GET /ws with the API's WebSocket.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/task.hpp"
#include "runner/src/api/local_api/local_api.hpp"

namespace zelto::local_api {

// "zelto": how a caller tells that a Runner listens on the port.
inline constexpr std::string_view root_probe_text = "zelto";

// Accepts and serves connections until the acceptor is closed. After an
// accept that failed for want of descriptors or memory it closes the
// connection that has waited longest for a whole request head and accepts
// again; with none, it waits `accept_back_off` before the next.
Task<void> accept_local_connections(boost::asio::ip::tcp::acceptor& acceptor, std::shared_ptr<const LocalApi> api);

// One connection: request heads, each within `head_limit`, answered until
// the client closes, or handed to the WebSocket route.
Task<void> serve_local_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const LocalApi> api);

}  // namespace zelto::local_api
