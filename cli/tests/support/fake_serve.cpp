#include "cli/tests/support/fake_serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"

namespace zelto::testing {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
// Errors come back as the first tuple element instead of being thrown, so a client that drops just
// ends its coroutine.
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// Borrowed pointers into the FakeServe; they must stay valid for as long as a coroutine can still
// use them.
struct Shared {
  std::mutex* mutex;
  FakeServe::Seen* seen;
};

// Takes its arguments by value because it runs detached, after the caller's locals are gone.
Task<void> play(beast::tcp_stream stream, ServeScript script, Shared shared) {
  // The client can connect, but its request is never read, so its handshake waits without an
  // answer.
  if (script.mode == ServeScript::Mode::silent) {
    co_await sleep_for(std::chrono::hours(1));
    co_return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_error, read] = co_await http::async_read(stream, buffer, request, as_result);
  if (read_error) co_return;
  {
    // The lock ends before the next co_await, so it is never held while suspended. Headers of
    // later connections are appended to those of earlier ones.
    std::scoped_lock lock(*shared.mutex);
    for (const auto& field : request) {
      shared.seen->headers.push_back(std::string(field.name_string()) + ": " + std::string(field.value()));
    }
  }
  // A 200 in place of 101 makes the client's upgrade fail.
  if (script.mode == ServeScript::Mode::http_ok) {
    http::response<http::string_body> response(http::status::ok, request.version());
    response.body() = "zelto";
    response.prepare_payload();
    co_await http::async_write(stream, response, as_result);
    co_return;
  }
  websocket::stream<beast::tcp_stream> socket(std::move(stream));
  // The request was already read off the stream, so it is handed over; a plain accept would wait
  // for a second one.
  auto [accept_error] = co_await socket.async_accept(request, as_result);
  if (accept_error) co_return;
  // No step plays until the client has sent one whole message.
  beast::flat_buffer frame;
  auto [frame_error, frame_size] = co_await socket.async_read(frame, as_result);
  if (frame_error) co_return;
  {
    std::scoped_lock lock(*shared.mutex);
    shared.seen->received = beast::buffers_to_string(frame.data());
  }
  for (const auto& step : script.steps) {
    beast::error_code error;
    switch (step.kind) {
      case ServeStep::Kind::text:
      case ServeStep::Kind::binary: {
        // The setting persists between messages, so every step sets it anew.
        socket.text(step.kind == ServeStep::Kind::text);
        auto [write_error, written] = co_await socket.async_write(boost::asio::buffer(step.payload), as_result);
        error = write_error;
        break;
      }
      case ServeStep::Kind::ping: {
        auto [ping_error] = co_await socket.async_ping(websocket::ping_data(step.payload), as_result);
        error = ping_error;
        break;
      }
      case ServeStep::Kind::pong: {
        auto [pong_error] = co_await socket.async_pong(websocket::ping_data(step.payload), as_result);
        error = pong_error;
        break;
      }
      case ServeStep::Kind::close: {
        auto [close_error] = co_await socket.async_close(websocket::close_code::normal, as_result);
        error = close_error;
        break;
      }
    }
    if (error) co_return;
  }
  // Keeps the connection open a little so that the client reads what came
  // before the end of the stream, then drops it.
  co_await sleep_for(std::chrono::milliseconds(50));
}

Task<void> accept_loop(tcp::acceptor acceptor, ServeScript script, Shared shared) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(as_result);
    if (error) co_return;
    {
      std::scoped_lock lock(*shared.mutex);
      ++shared.seen->connections;
    }
    const auto executor = co_await boost::asio::this_coro::executor;
    // Detached, so a slow or silent connection does not hold up the next accept.
    spawn_detached(executor, play(beast::tcp_stream(std::move(socket)), script, shared));
  }
}

}  // namespace

ServeStep text(std::string payload) { return ServeStep{ServeStep::Kind::text, std::move(payload)}; }

FakeServe::FakeServe(ServeScript script) {
  // Port 0 lets the system pick a free port. The socket listens from here on, so clients can
  // connect before the loop first runs.
  tcp::acceptor acceptor(runtime_.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor.local_endpoint().port();
  spawn_detached(runtime_.executor(), accept_loop(std::move(acceptor), std::move(script), Shared{&mutex_, &seen_}));
}

std::vector<std::string> FakeServe::upgrade_headers() const {
  std::scoped_lock lock(mutex_);
  return seen_.headers;
}
std::optional<std::string> FakeServe::received() const {
  std::scoped_lock lock(mutex_);
  return seen_.received;
}
int FakeServe::connections() const {
  std::scoped_lock lock(mutex_);
  return seen_.connections;
}

// The acceptor closes on return, so connecting to this port is refused unless something else binds
// it meanwhile.
std::uint16_t closed_port() {
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace zelto::testing
