/*
 * Opens a WebSocket over plain TCP or TLS and returns it behind SyncConnection, so the caller need
 * not know the stream type. open_sync_connection splits the URL, resolves the host, connects,
 * shakes hands with TLS for wss, applies the options and then sends the upgrade. The first step
 * that fails ends the coroutine with a relay error, and its local unique_ptr destroys the
 * half-open connection. Afterwards one object serves read(), ping() and drop() on the same stream.
 */
#include "runner/src/devices/sync/sync_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "runner/src/devices/relay/relay_http_client.hpp"
#include "runner/src/devices/sync/sync_socket_errors.hpp"

namespace zelto::sync {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
// Each co_await with this token gives a tuple that starts with the error code, so a network
// failure is a value to test instead of an exception.
constexpr auto as_result = net::as_tuple(net::use_awaitable);

// Endings that mean the stream is over, which read() reports alike as socket_closed_text. A
// stream_truncated is a TCP close that came without TLS's own closing message.
bool is_end_of_stream(const boost::system::error_code& error) {
  return error == websocket::error::closed || error == net::error::eof || error == net::ssl::error::stream_truncated ||
         error == net::error::connection_reset;
}

template <class Stream>
class BeastSyncConnection final : public SyncConnection {
 public:
  // `settings`: what the stream needs for as long as it lives (its TLS
  // configuration).
  template <class... Args>
  explicit BeastSyncConnection(std::shared_ptr<void> settings, Args&&... args)
      : settings_(std::move(settings)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<Stream>& ws() { return ws_; }

  Task<relay::RelayResult<Frame>> read() override {
    // The buffer is local to the call, so one message's bytes cannot run into the next.
    beast::flat_buffer buffer;
    auto [error, size] = co_await ws_.async_read(buffer, as_result);
    if (error) {
      if (is_end_of_stream(error)) co_return relay::relay_error(std::string(socket_closed_text));
      co_return describe_sync_socket_error(error);
    }
    co_return Frame{ws_.got_text(), beast::buffers_to_string(buffer.data())};
  }

  Task<relay::RelayStatus> ping() override {
    auto [error] = co_await ws_.async_ping(websocket::ping_data(), as_result);
    if (error) co_return describe_sync_socket_error(error);
    co_return relay::RelayStatus(std::monostate{});
  }

  // Both socket calls take an error code so that a socket already closed or disconnected does not
  // throw here. The lowest layer is the TCP stream, with or without TLS above it.
  void drop() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Declared before ws_ and so destroyed after it: the TLS context outlives the stream built on
  // it. Null for plain TCP.
  std::shared_ptr<void> settings_;
  websocket::stream<Stream> ws_;
};

struct SocketAddress {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;
};

// For a wss URL without a port, with path /v1/sync and query a=1, this gives tls true, port "443"
// and target "/v1/sync?a=1"; the same with ws gives port "80".
relay::RelayResult<SocketAddress> read_address(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return relay::relay_error("sync socket: " + parsed.error().message());
  SocketAddress address;
  address.tls = parsed->scheme() == "wss";
  if (!address.tls && parsed->scheme() != "ws") return relay::relay_error("sync socket: not a WebSocket URL");
  address.host = parsed->host_address();
  if (address.host.empty()) return relay::relay_error("sync socket: the URL has no host");
  address.port = parsed->has_port() ? std::string(parsed->port()) : (address.tls ? "443" : "80");
  // Unlike `host`, which goes to the resolver, this keeps an IPv6 literal's brackets and an
  // explicit port, as the Host header needs them.
  address.host_header = parsed->encoded_host_and_port();
  address.target = parsed->encoded_path();
  if (parsed->has_query()) address.target += "?" + std::string(parsed->encoded_query());
  if (address.target.empty()) address.target = "/";
  return address;
}

template <class Stream>
void set_up(websocket::stream<Stream>& ws, const SyncConnectRequest& request) {
  // No handshake limit, no idle limit, and no keep-alive pings sent by Beast itself.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  ws.read_message_max(max_sync_message_bytes);
  // Beast calls this while it builds the upgrade request, so it must be set before the handshake.
  // The value is captured by copy because the stream keeps the decorator.
  ws.set_option(websocket::stream_base::decorator([authorization = request.authorization](websocket::request_type& upgrade) {
    upgrade.set(beast::http::field::authorization, authorization);
    upgrade.set(std::string(relay::relay_protocol_header), std::string(relay::relay_protocol_version));
  }));
  // Copied, since the request is gone once open_sync_connection returns while the stream goes on
  // calling this.
  ws.control_callback([on_control = request.on_control](websocket::frame_type, beast::string_view) {
    if (on_control) on_control();
  });
}

template <class Stream>
Task<relay::RelayStatus> upgrade(websocket::stream<Stream>& ws, const SocketAddress& address) {
  websocket::response_type response;
  auto [error] = co_await ws.async_handshake(response, address.host_header, address.target, as_result);
  if (error) {
    // Only a three-digit status is passed on: 401 stays 401, while 0 becomes nullopt.
    const unsigned status = response.result_int();
    co_return describe_sync_socket_error(
        error, status >= 100 && status <= 999 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(status))
                                              : std::nullopt);
  }
  co_return relay::RelayStatus(std::monostate{});
}

}  // namespace

Task<relay::RelayResult<std::unique_ptr<SyncConnection>>> open_sync_connection(SyncConnectRequest request) {
  relay::RelayResult<SocketAddress> address = read_address(request.url);
  if (!address.ok()) co_return std::move(address).error();
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(address->host, address->port, as_result);
  if (resolve_error) co_return describe_sync_socket_error(resolve_error);

  if (!address->tls) {
    auto connection = std::make_unique<BeastSyncConnection<beast::tcp_stream>>(nullptr, executor);
    auto& ws = connection->ws();
    // Tries the resolved endpoints in turn until one accepts.
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, as_result);
    if (connect_error) co_return describe_sync_socket_error(connect_error);
    set_up(ws, request);
    relay::RelayStatus upgraded = co_await upgrade(ws, *address);
    if (!upgraded.ok()) co_return std::move(upgraded).error();
    co_return std::unique_ptr<SyncConnection>(std::move(connection));
  }

  std::shared_ptr<TlsClientConfig> tls = request.tls ? request.tls : shared_tls_config();
  auto connection = std::make_unique<BeastSyncConnection<beast::ssl_stream<beast::tcp_stream>>>(tls, executor, tls->context());
  auto& ws = connection->ws();
  // Must precede the TLS handshake, which works from what is set on this handle.
  if (Status prepared = tls->prepare(ws.next_layer().native_handle(), address->host); !prepared.ok())
    co_return relay::relay_error("sync socket: " + prepared.error().message());
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, as_result);
  if (connect_error) co_return describe_sync_socket_error(connect_error);
  auto [tls_error] = co_await ws.next_layer().async_handshake(net::ssl::stream_base::client, as_result);
  if (tls_error) co_return describe_sync_socket_error(tls_error);
  // The upgrade carries the authorization header, so it waits until the TLS handshake has
  // succeeded.
  set_up(ws, request);
  relay::RelayStatus upgraded = co_await upgrade(ws, *address);
  if (!upgraded.ok()) co_return std::move(upgraded).error();
  co_return std::unique_ptr<SyncConnection>(std::move(connection));
}

}  // namespace zelto::sync
