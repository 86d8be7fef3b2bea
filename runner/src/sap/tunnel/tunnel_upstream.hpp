// The tunnel's way towards its peer: the bytes the SAP system sends, cut
// into numbered conn.data requests (at most 8 in flight), and the
// conn.close that follows the system's end of the stream. Requests go
// through the request exchange with other Devices, retried only while the
// peer is offline and for at most 10 seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/tunnel/tunnel_table.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {
class SapState;
}

namespace zelto::tunnel {


inline constexpr std::size_t tunnel_read_size = 65'536;
inline constexpr std::size_t tunnel_chunk_limit = 2 * 1024 * 1024;
inline constexpr std::size_t tunnel_requests_in_flight = 8;
// Reads that follow each other this closely travel in one request.
inline constexpr std::chrono::milliseconds tunnel_coalescing_window{1};
inline constexpr std::chrono::seconds peer_reachability_window{10};
inline constexpr std::chrono::milliseconds peer_reachability_poll{100};
inline constexpr std::chrono::seconds tunnel_answer_limit{60};
// A tunnel's end is the one message a bridge with nothing more to send
// learns no other way, so it waits for the peer through a relay outage and
// the reconnect's back-off, not only the ten seconds a chunk waits.
inline constexpr std::chrono::seconds end_notice_reachability_window{120};
inline constexpr std::string_view path_lost_reason = "path_lost";

// What the requests of one tunnel need to reach its peer.
struct TunnelPeer {
  std::shared_ptr<app::App> app;
  std::shared_ptr<sap::SapState> sap;
  std::string conn;
  std::string peer;
  std::shared_ptr<TunnelCounters> counters;
};

// Sends one request to the peer with a 60-second answer limit; while the
// peer is offline it waits (looking every 100 ms) and tries again, until
// `reachability` after the first call. The answer's body, or the
// exchange's error text.
Task<Result<json::Value>> send_conn_request(const TunnelPeer& peer, std::string verb, json::Value body,
                                            std::chrono::seconds reachability = peer_reachability_window);

// The body of a tunnel's conn.close numbered `seq`, with the reason when
// there is one.
json::Value close_body(std::string_view conn, std::uint64_t seq, std::optional<std::string_view> code = {});

// Reads the SAP system's bytes from `socket` until it ends, sending them
// in order, then sends conn.close numbered after the last chunk once every
// chunk has its answer. Gives "path_lost" as soon as a chunk failed, also
// while the system sends nothing more (no conn.close then: the tunnel's
// task sends it);
// nothing after a normal end. `next_seq` is the number the next request
// takes, read by the task when the pump has ended.
Task<std::optional<std::string>> pump_tunnel_upstream(TunnelPeer peer, boost::asio::ip::tcp::socket& socket,
                                                      std::uint64_t& next_seq);

}  // namespace zelto::tunnel
