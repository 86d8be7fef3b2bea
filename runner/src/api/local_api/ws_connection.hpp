// One local client's WebSocket: requests in, one reply each, and every App
// event out, all through one bounded queue with one writer.
#pragma once

#include <memory>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/src/base/async/task.hpp"
#include "runner/src/api/local_api/local_api.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

class MethodRegistry;

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Texts the outgoing queue holds before whoever queues waits.
inline constexpr std::size_t outgoing_queue_capacity = 256;
// The largest message a client may send.
inline constexpr std::size_t max_ws_message_bytes = 64u << 20;
// Requests of one connection that run at once; the reader takes the next
// frame only when one of them has queued its reply, so a client that does
// not read its replies stalls itself and no one else.
inline constexpr std::size_t max_requests_in_flight = 256;

// The reason of the close (going away, 1001) that every client gets when
// serve quits.
inline constexpr std::string_view quitting_text = "Zelto is quitting";

// "refused a local API client of another user"
inline constexpr std::string_view foreign_client_text = "refused a local API client of another user";

// GET /ws: refuses with 403 a foreign `Origin` or `Host` and a client
// socket that is not the serve's own user's (or whose owner is not found),
// lets the WebSocket layer answer a broken handshake (400), then serves the
// connection.
Task<void> upgrade_api_socket(boost::beast::tcp_stream stream, UpgradeRequest request,
                              std::shared_ptr<const LocalApi> api);

// Serves one connection after its handshake until a close frame, the end
// of the stream, a read error, the writer's end or the end of the App's
// event channel; then clears the watched chat. A client that falls behind
// the events gets `lagged_snapshot`'s text in place of those it lost.
Task<void> serve_ws_connection(WsStream socket, std::shared_ptr<app::App> app,
                               std::shared_ptr<const MethodRegistry> methods,
                               std::shared_ptr<roster::SharedSnapshot> lagged_snapshot);

}  // namespace zelto::local_api
