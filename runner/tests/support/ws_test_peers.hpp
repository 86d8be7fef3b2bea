// Both ends of the local API's WebSocket for tests: a server of GET /ws on
// 127.0.0.1, port 0, on a runtime of its own, and a blocking client on the
// test's thread.
#pragma once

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
#include "runner/src/local_api/method_registry.hpp"
#include "runner/src/local_api/ws_connection.hpp"

namespace zelto::testing {

namespace ws_peers {
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using local_api::MethodRegistry;
using local_api::UpgradeRequest;
using local_api::upgrade_api_socket;
inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// Serves GET /ws of an App on 127.0.0.1, port 0, on a runtime of its own.
class TestWsServer {
 public:
  TestWsServer(std::shared_ptr<app::App> app, std::shared_ptr<const MethodRegistry> methods) {
    tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    spawn_detached(runtime_.executor(), accept_loop(std::move(acceptor), std::move(app), std::move(methods)));
  }
  std::uint16_t port() const { return port_; }

 private:
  static Task<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<app::App> app,
                                std::shared_ptr<const MethodRegistry> methods) {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(as_result);
      if (error) co_return;
      const auto executor = co_await boost::asio::this_coro::executor;
      spawn_detached(executor, serve_one(beast::tcp_stream(std::move(socket)), app, methods));
    }
  }
  static Task<void> serve_one(beast::tcp_stream stream, std::shared_ptr<app::App> app,
                              std::shared_ptr<const MethodRegistry> methods) {
    beast::flat_buffer buffer;
    UpgradeRequest request;
    auto [error, read] = co_await beast::http::async_read(stream, buffer, request, as_result);
    if (error) co_return;
    co_await upgrade_api_socket(std::move(stream), std::move(request), std::move(app), std::move(methods));
  }

  // Stopping it destroys every task it holds, sockets included.
  Runtime runtime_;
  std::uint16_t port_ = 0;
};

// A blocking client on the test's thread.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port, std::optional<std::string> origin = std::nullopt) : socket_(context_) {
    beast::get_lowest_layer(socket_).connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    if (origin) {
      socket_.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& request) { request.set(beast::http::field::origin, *origin); }));
    }
    socket_.handshake(response_, "127.0.0.1", "/ws", handshake_error_);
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
