#include "runner/src/sap/tunnel/tunnel_connection.hpp"

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/src/base/async/race.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/sap/sap_state.hpp"

namespace zelto::tunnel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

}  // namespace

Task<std::optional<std::string>> run_tunnel_downstream(tcp::socket& socket, Receiver<TunnelMessage>& receiver,
                                                       TunnelCounters& counters) {
  for (;;) {
    std::optional<TunnelMessage> message = co_await receiver.receive();
    if (!message) co_return std::string(path_lost_reason);
    if (const auto* close = std::get_if<TunnelClose>(&*message)) {
      co_return close->code.value_or(std::string(closed_reason));
    }
    const std::string& bytes = std::get<TunnelData>(*message).bytes;
    // An empty conn.data carries nothing to write.
    if (bytes.empty()) continue;
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes), as_result);
    if (error || written == 0) co_return std::nullopt;
    counters.bytes_to_system.fetch_add(written);
  }
}

Task<void> run_tunnel_connection(TunnelPeer peer, tcp::socket socket, Receiver<TunnelMessage> receiver,
                                 OneshotReceiver<bool> stop, std::uint64_t serial) {
  std::uint64_t next_seq = 0;
  Task<std::optional<std::string>> downstream = run_tunnel_downstream(socket, receiver, *peer.counters);
  Task<std::optional<std::string>> upstream = pump_tunnel_upstream(peer, socket, next_seq);
  Task<std::optional<bool>> stopped = stop.receive();
  auto first = co_await race(std::move(downstream), std::move(upstream), std::move(stopped));
  const bool from_bridge = first.index() == 0;
  std::optional<std::string> ended = std::string(path_lost_reason);
  if (first.index() == 0) ended = std::move(std::get<0>(first));
  if (first.index() == 1) ended = std::move(std::get<1>(first));
  // What the channel still holds goes now, and deliveries waiting for room
  // find it closed.
  receiver = Receiver<TunnelMessage>();
  peer.sap->tunnels.with_lock([&](TunnelTable& table) { (void)remove_tunnel(table, peer.conn, serial); });
  boost::system::error_code ignored;
  // Ended from outside (access revoked): what the system has not taken yet
  // is dropped with the connection, not delivered after the end.
  if (first.index() == 2) {
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
  } else {
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
  socket.close(ignored);
  if (ended) {
    log::info(tunnel_log_target, "closed", {{"conn", peer.conn}, {"ended", *ended}});
  } else {
    log::info(tunnel_log_target, "closed", {{"conn", peer.conn}});
  }
  // The bridge learns of every end it did not make itself, or it would wait
  // for the rest of the stream for good: the pump's own close follows the
  // system's end; any other end (a lost path, a failed write to the system)
  // gets one here, numbered after everything the pump sent.
  const bool pump_closed = !from_bridge && !ended;
  const bool bridge_closed = from_bridge && ended && *ended != path_lost_reason;
  if (pump_closed || bridge_closed) co_return;
  std::optional<std::string_view> code;
  if (ended) code = path_lost_reason;
  std::string verb = "conn.close";
  (void)co_await send_conn_request(peer, std::move(verb), close_body(peer.conn, next_seq++, code),
                                   end_notice_reachability_window);
}

}  // namespace zelto::tunnel
