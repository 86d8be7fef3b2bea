#include "runner/src/api/local_api/local_server.hpp"

#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "runner/src/api/local_api/ws_connection.hpp"

namespace zelto::local_api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

http::response<http::string_body> answer(const UpgradeRequest& request) {
  auto reply = [&](http::status status, std::string_view body) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(request.keep_alive());
    response.body() = std::string(body);
    response.prepare_payload();
    return response;
  };
  if (request.target() == "/") {
    if (request.method() != http::verb::get) return reply(http::status::method_not_allowed, "");
    return reply(http::status::ok, root_probe_text);
  }
  return reply(http::status::not_found, "");
}

// Errors after which an accept fails again at once until something is
// released: retrying without a pause would spin a core.
bool is_out_of_resources(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

Task<void> serve_local_connection(tcp::socket socket, std::shared_ptr<const LocalApi> api) {
  // Replies and events are small frames written one after another: without
  // this, a reply behind an event waits for the client's delayed ACK.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  for (;;) {
    UpgradeRequest request;
    // A client that never finishes its head would hold a descriptor for good.
    stream.expires_after(api->head_limit);
    std::optional<HeadWaiters::Waiting> waiting(std::in_place, *api->head_waiters, strand, stream);
    auto [read_error, read_size] = co_await http::async_read(stream, buffer, request, as_result);
    waiting.reset();
    if (read_error) co_return;
    // The WebSocket route takes the connection over, broken handshakes and
    // refused clients included.
    if (request.target() == "/ws") {
      co_await upgrade_api_socket(std::move(stream), std::move(request), std::move(api));
      co_return;
    }
    http::response<http::string_body> response = answer(request);
    const bool keep_alive = response.keep_alive();
    stream.expires_after(api->head_limit);
    auto [write_error, written] = co_await http::async_write(stream, response, as_result);
    if (write_error || !keep_alive) co_return;
  }
}

Task<void> accept_local_connections(tcp::acceptor& acceptor, std::shared_ptr<const LocalApi> api) {
  for (;;) {
    // Each connection on the runtime's loops in turn, so its reads, its
    // requests and its writes run on that loop's one thread, and on a
    // strand of its own: the stream's time limit fires on the socket's
    // executor and closes the socket, which must never happen while the
    // connection uses it from another thread.
    const asio::any_io_executor strand = make_own_strand(next_event_loop(acceptor.get_executor()));
    auto [error, socket] = co_await acceptor.async_accept(strand, as_result);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // The connection that has waited longest for its head makes room;
      // without one, only time frees a descriptor.
      if (is_out_of_resources(error) && !co_await api->head_waiters->close_longest_waiting()) {
        co_await sleep_for(api->accept_back_off);
      }
      continue;
    }
    spawn_detached(strand, serve_local_connection(std::move(socket), api));
  }
}

}  // namespace zelto::local_api
