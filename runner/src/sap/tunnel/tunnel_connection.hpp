// The task of one open tunnel: the bridge's messages written to the SAP
// system in sequence order beside the system's bytes pumped to the bridge,
// until either side ends; then the tunnel leaves the table, its connection
// closes, "closed" is logged with the reason, and the bridge gets a
// conn.close unless it ended the tunnel itself: with the code "path_lost"
// when a request to it failed or the tunnel was ended here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/sap/tunnel/tunnel_table.hpp"
#include "runner/src/sap/tunnel/tunnel_upstream.hpp"

namespace zelto::tunnel {

inline constexpr std::string_view tunnel_log_target = "zelto::sap::tunnel";
inline constexpr std::string_view closed_reason = "closed";

// The reason the bridge's side gave: "path_lost" when the channel closed
// (the tunnel was ended here), "closed" or the conn.close's code, none
// after a failed write to the SAP system.
Task<std::optional<std::string>> run_tunnel_downstream(boost::asio::ip::tcp::socket& socket,
                                                       Receiver<TunnelMessage>& receiver, TunnelCounters& counters);

// Ends with "path_lost" as soon as `stop` does (the tunnel left the table),
// whatever the halves wait on, and drops what the channel still holds.
Task<void> run_tunnel_connection(TunnelPeer peer, boost::asio::ip::tcp::socket socket,
                                 Receiver<TunnelMessage> receiver, OneshotReceiver<bool> stop, std::uint64_t serial);

}  // namespace zelto::tunnel
