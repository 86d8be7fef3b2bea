#include "runner/src/sap/tunnel/tunnel_upstream.hpp"

#include <algorithm>
#include <atomic>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/src/base/base64.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::tunnel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Shared by the pump and its conn.data tasks. A failed chunk raises
// `failure`, so the pump ends the tunnel at once even while the system
// sends nothing more: the bytes that chunk carried were taken from the
// system and are lost, and the bridge must hear so.
struct InFlight {
  Semaphore places{tunnel_requests_in_flight};
  std::atomic<bool> failed{false};
  Notify failure;
};

json::Value data_body(std::string_view conn, std::uint64_t seq, std::string_view bytes) {
  json::Object body;
  body.set("conn", json::Value(std::string(conn)));
  body.set("data", json::Value(encode_base64(bytes, Base64::url_safe_unpadded)));
  body.set("seq", json::Value(seq));
  return json::Value(std::move(body));
}

Task<void> send_tunnel_data(TunnelPeer peer, json::Value body, std::shared_ptr<InFlight> in_flight,
                            SemaphorePermit place) {
  std::string verb = "conn.data";
  const Result<json::Value> sent = co_await send_conn_request(peer, std::move(verb), std::move(body));
  if (!sent.ok()) {
    in_flight->failed.store(true);
    in_flight->failure.wake();
  }
  // The place is given back as the task ends.
  (void)place;
}

Task<bool> readable(tcp::socket& socket) {
  auto [error] = co_await socket.async_wait(tcp::socket::wait_read, as_result);
  co_return !error;
}

// Appends what the socket has within the window; false when nothing came
// (or the stream ended, which the next read meets again).
Task<bool> read_within_window(Clock& clock, tcp::socket& socket, std::string& block, std::vector<char>& buffer) {
  const Clock::TimePoint window_end = clock.now() + tunnel_coalescing_window;
  for (;;) {
    // Waiting for readiness takes no byte, so a lost race loses none.
    Task<bool> ready = readable(socket);
    Task<void> window = clock.sleep_until(window_end);
    auto first = co_await race(std::move(ready), std::move(window));
    if (first.index() != 0 || !std::get<0>(first)) co_return false;
    const std::size_t room = std::min(buffer.size(), tunnel_chunk_limit - block.size());
    // The socket does not block (see the pump): a readiness seen before an
    // earlier read took the bytes finds none, and the wait goes on, where
    // a blocking read would hold this strand, and every tunnel and sync
    // task on it, until the system sent again.
    boost::system::error_code error;
    const std::size_t read = socket.read_some(asio::buffer(buffer.data(), room), error);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error || read == 0) co_return false;
    block.append(buffer.data(), read);
    co_return true;
  }
}

}  // namespace

json::Value close_body(std::string_view conn, std::uint64_t seq, std::optional<std::string_view> code) {
  json::Object body;
  if (code) body.set("code", json::Value(std::string(*code)));
  body.set("conn", json::Value(std::string(conn)));
  body.set("seq", json::Value(seq));
  return json::Value(std::move(body));
}

Task<Result<json::Value>> send_conn_request(const TunnelPeer& peer, std::string verb, json::Value body,
                                            std::chrono::seconds reachability) {
  app::App& app = *peer.app;
  const TunnelServices& services = peer.sap->services.tunnel;
  const Clock::TimePoint deadline = app::clock(app).now() + reachability;
  for (;;) {
    while (!services.peer_online(app, peer.peer) && app::clock(app).now() < deadline) {
      const Clock::TimePoint next = std::min(app::clock(app).now() + peer_reachability_poll, deadline);
      co_await app::clock(app).sleep_until(next);
    }
    std::string runner_id = peer.peer;
    std::string attempt_verb = verb;
    json::Value attempt_body = body;
    Result<json::Value> result = co_await services.send_request(app, std::move(runner_id), std::move(attempt_verb),
                                                                std::move(attempt_body), tunnel_answer_limit);
    if (result.ok() || services.peer_online(app, peer.peer) || app::clock(app).now() >= deadline) co_return result;
  }
}

Task<std::optional<std::string>> pump_tunnel_upstream(TunnelPeer peer, tcp::socket& socket,
                                                      std::uint64_t& next_seq) {
  auto in_flight = std::make_shared<InFlight>();
  std::vector<char> buffer(tunnel_read_size);
  const auto executor = co_await asio::this_coro::executor;
  // Reads after a readiness must never wait in the kernel.
  boost::system::error_code unblocked;
  socket.non_blocking(true, unblocked);
  if (unblocked) co_return std::string(path_lost_reason);
  for (;;) {
    const std::uint64_t seen = in_flight->failure.generation();
    if (in_flight->failed.load()) co_return std::string(path_lost_reason);
    // Waiting for readiness takes no byte, so losing the race to a failed
    // chunk loses none.
    Task<bool> ready = readable(socket);
    Task<void> lost = in_flight->failure.wait_unless(seen);
    auto first = co_await race(std::move(ready), std::move(lost));
    if (first.index() == 1) co_return std::string(path_lost_reason);
    if (!std::get<0>(first)) break;
    boost::system::error_code error;
    const std::size_t read = socket.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block || error == asio::error::try_again) continue;
    if (error || read == 0) break;
    std::string block(buffer.data(), read);
    while (block.size() < tunnel_chunk_limit) {
      const bool more = co_await read_within_window(app::clock(*peer.app), socket, block, buffer);
      if (!more) break;
    }
    SemaphorePermit place = co_await in_flight->places.acquire();
    if (in_flight->failed.load()) co_return std::string(path_lost_reason);
    peer.counters->bytes_to_peer.fetch_add(block.size());
    json::Value body = data_body(peer.conn, next_seq++, block);
    block = std::string();
    // Signed and sealed on a strand of its own: the chunks in flight use
    // several workers while the pump reads on.
    spawn_detached(make_own_strand(executor), send_tunnel_data(peer, std::move(body), in_flight, std::move(place)));
  }
  // conn.close leaves only after every chunk has its answer.
  std::vector<SemaphorePermit> all;
  for (std::size_t i = 0; i < tunnel_requests_in_flight; ++i) all.push_back(co_await in_flight->places.acquire());
  all.clear();
  json::Value body = close_body(peer.conn, next_seq++);
  std::string verb = "conn.close";
  (void)co_await send_conn_request(peer, std::move(verb), std::move(body), end_notice_reachability_window);
  co_return std::nullopt;
}

}  // namespace zelto::tunnel
