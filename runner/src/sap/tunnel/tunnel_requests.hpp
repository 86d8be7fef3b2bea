// The bridge's tunnel requests as this computer answers them: "conn.open"
// connects to a stored SAP system for this computer's bridge only, and
// "conn.data"/"conn.close" of the tunnel's peer reach its task in sequence
// order. Every accepted request is answered with {}; a refusal with its
// text, the code before the colon.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {
class SapState;
}

namespace zelto::tunnel {


inline constexpr std::string_view conn_required_text = "bad_request: conn is required";
inline constexpr std::string_view seq_required_text = "bad_request: seq is required";
inline constexpr std::string_view data_not_base64url_text = "bad_request: data is not base64url";
inline constexpr std::string_view data_too_large_text = "bad_request: data is larger than 2 MiB";
inline constexpr std::string_view only_bridge_opens_text = "refused: only this computer's bridge opens connections";
inline constexpr std::string_view not_the_peer_text = "refused: not this connection's peer";
inline constexpr std::string_view no_answer_vpn_text = "vpn_down: the system did not answer; is the VPN connected?";
inline constexpr std::chrono::seconds tunnel_connect_limit{5};

// "refused_by_client: {system} is not a connection on this computer"
std::string not_a_connection_text(std::string_view system);
// "path_lost: no connection {conn}"
std::string no_tunnel_text(std::string_view conn);

// The outcome of a request whose verb begins with "conn.".
Task<Result<json::Value>> handle_tunnel_request(std::shared_ptr<app::App> app, const roster::Request& request);

// Ends every tunnel whose peer is no longer the stored bridge or whose
// system is no longer stored: after a sign-out, a new bridge, a removed
// connection.
void end_revoked_tunnels(sap::SapState& sap);

}  // namespace zelto::tunnel
