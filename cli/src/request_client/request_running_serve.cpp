#include "cli/src/request_client/request_running_serve.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "base/src/base/async/strand.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::request_client {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

// The connect and the upgrade, both within the options' limit; false for
// anything that is not a serve of this user ready to talk.
Task<bool> open_upgraded(Socket& socket, std::uint16_t port, const ServeClientOptions& options) {
  auto& stream = beast::get_lowest_layer(socket);
  // One deadline for both steps; the stream cancels whichever is pending.
  stream.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.upgrade_limit));
  const tcp::endpoint address(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  auto [connect_error] = co_await stream.async_connect(address, as_result);
  if (connect_error) co_return false;
  beast::error_code local_error;
  const auto local = stream.socket().local_endpoint(local_error);
  if (local_error) co_return false;
  // The listener's side of this connection: its address is ours to reach, its peer is us.
  const auto owner = options.owner_of(address, local);
  if (!owner || *owner != options.own_uid) co_return false;
  // No Origin, no subprotocol, nothing beyond what the handshake needs.
  auto [handshake_error] = co_await socket.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", as_result);
  if (handshake_error) co_return false;
  // The wait for the reply has no limit.
  stream.expires_never();
  co_return true;
}

// A reply frame's outcome, or nullopt for a frame that is not the reply.
std::optional<ServeOutcome> reply_of(const json::Value& frame) {
  if (!frame.is_object()) return std::nullopt;
  const json::Value* id = frame.find("id");
  if (id == nullptr || !id->is_integer() || id->as_i64() != std::optional<std::int64_t>(1)) return std::nullopt;
  if (const json::Value* error = frame.find("error")) {
    const json::Value* message = error->is_object() ? error->find("message") : nullptr;
    if (message != nullptr && message->is_string()) return ServeErrorReply{message->as_string()};
    return ServeErrorReply{std::string(request_failed_text)};
  }
  const json::Value* result = frame.find("result");
  return ServedResult{result != nullptr ? *result : json::Value()};
}

Task<ServeOutcome> exchange(Socket& socket, std::string method, json::Value params) {
  json::Object request;
  request.set("id", json::Value(1));
  request.set("method", json::Value(std::move(method)));
  request.set("params", std::move(params));
  const std::string text = json::write_compact(json::Value(std::move(request)));
  socket.text(true);
  auto [write_error, written] = co_await socket.async_write(boost::asio::buffer(text), as_result);
  if (write_error) co_return FailedExchange{Error(write_error.message())};
  // Pings are answered by the stream itself and never surface as frames;
  // close frames end the read with `closed`, which counts as the end.
  for (;;) {
    beast::flat_buffer buffer;
    auto [read_error, read] = co_await socket.async_read(buffer, as_result);
    if (read_error == websocket::error::closed || read_error == boost::asio::error::eof ||
        read_error == beast::http::error::end_of_stream) {
      co_return FailedExchange{Error(std::string(serve_closed_text))};
    }
    if (read_error) co_return FailedExchange{Error(read_error.message())};
    if (!socket.got_text()) continue;
    auto frame = json::parse(beast::buffers_to_string(buffer.data()));
    if (!frame) co_return FailedExchange{std::move(frame).error()};
    if (auto outcome = reply_of(*frame)) co_return std::move(*outcome);
  }
}

Task<ServeOutcome> request_on_strand(std::uint16_t port, std::string method, json::Value params,
                                     ServeClientOptions options) {
  Socket socket(co_await boost::asio::this_coro::executor);
  if (!co_await open_upgraded(socket, port, options)) co_return NoServe{};
  // Dropped without a close handshake when this returns.
  co_return co_await exchange(socket, std::move(method), std::move(params));
}

}  // namespace

ServeClientOptions::ServeClientOptions() : own_uid(::geteuid()) {}

Task<ServeOutcome> request_running_serve(std::uint16_t port, std::string method, json::Value params,
                                         ServeClientOptions options) {
  // The socket's time limits fire on its executor: on a strand of its own
  // they cannot close it while the exchange still uses it from another of
  // the runtime's threads.
  const boost::asio::any_io_executor strand = make_own_strand(co_await boost::asio::this_coro::executor);
  Task<ServeOutcome> request = request_on_strand(port, std::move(method), std::move(params), std::move(options));
  Task<ServeOutcome> on_strand = boost::asio::co_spawn(strand, std::move(request), boost::asio::use_awaitable);
  co_return co_await std::move(on_strand);
}

}  // namespace zelto::request_client
