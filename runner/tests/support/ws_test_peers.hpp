// Both ends of the local API's WebSocket for tests: a server of GET /ws on
// 127.0.0.1, port 0, on a runtime of its own, and a blocking client on the
// test's thread.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/socket_owner.hpp"
#include "runner/src/api/local_api/local_server.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/api/local_api/ws_connection.hpp"

namespace zelto::testing {

namespace ws_peers {
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using local_api::MethodRegistry;
inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// The local server's routes for an App on 127.0.0.1, port 0, on a runtime
// of its own. Every client is taken for the test's own user unless `api`
// says otherwise.
class TestWsServer {
 public:
  TestWsServer(std::shared_ptr<app::App> app, std::shared_ptr<const MethodRegistry> methods)
      : TestWsServer(own_users_api(std::move(app), std::move(methods))) {}
  explicit TestWsServer(std::shared_ptr<const local_api::LocalApi> api) {
    tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    spawn_detached(runtime_.executor(), accept_all(std::move(acceptor), std::move(api)));
  }
  std::uint16_t port() const { return port_; }

  static std::shared_ptr<local_api::LocalApi> own_users_api(std::shared_ptr<app::App> app,
                                                             std::shared_ptr<const MethodRegistry> methods) {
    auto api = std::make_shared<local_api::LocalApi>();
    api->app = std::move(app);
    api->methods = std::move(methods);
    api->client_owner = owned_by(::geteuid());
    return api;
  }

 private:
  static Task<void> accept_all(tcp::acceptor acceptor, std::shared_ptr<const local_api::LocalApi> api) {
    co_await local_api::accept_local_connections(acceptor, std::move(api));
  }

  // Stopping it destroys every task it holds, sockets and acceptor included.
  Runtime runtime_;
  std::uint16_t port_ = 0;
};

// A blocking client on the test's thread.
class TestClient {
 public:
  // `host` is the handshake's `Host` header.
  explicit TestClient(std::uint16_t port, std::optional<std::string> origin = std::nullopt,
                      std::string_view host = "127.0.0.1")
      : socket_(context_) {
    beast::get_lowest_layer(socket_).connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    if (origin) {
      socket_.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set(beast::http::field::origin, *origin); }));
    }
    socket_.handshake(response_, host, "/ws", handshake_error_);
  }
  beast::error_code handshake_error() const { return handshake_error_; }
  unsigned status() const { return response_.result_int(); }

  void send(std::string_view text) {
    socket_.text(true);
    beast::error_code ignored;  // a refused message shows in what is read next
    socket_.write(boost::asio::buffer(text), ignored);
  }
  void send_binary(std::string_view bytes) {
    socket_.binary(true);
    socket_.write(boost::asio::buffer(bytes));
  }
  std::string receive() {
    beast::flat_buffer buffer;
    socket_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  // The next message that is not an event.
  std::string receive_reply() {
    for (;;) {
      std::string text = receive();
      if (!text.starts_with(R"({"event")")) return text;
    }
  }
  // Reads until the stream ends; gives its error.
  beast::error_code read_until_end() {
    beast::flat_buffer buffer;
    beast::error_code error;
    while (!error) {
      buffer.clear();
      socket_.read(buffer, error);
    }
    return error;
  }
  websocket::stream<tcp::socket>& socket() { return socket_; }

 private:
  boost::asio::io_context context_;
  websocket::stream<tcp::socket> socket_;
  websocket::response_type response_;
  beast::error_code handshake_error_;
};

}  // namespace ws_peers

using ws_peers::TestClient;
using ws_peers::TestWsServer;

}  // namespace zelto::testing
