// Whether a request that another Device sealed to this machine may run:
// its signature must hold, and the SAP bridge asks only for connections.
// A refusal is answered as "refused: {reason}" and logged with the verb,
// the signer and the reason, never the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::requests {

inline constexpr std::string_view refused_request_text = "refused a request";
inline constexpr std::string_view refused_prefix = "refused: ";
inline constexpr std::string_view bridge_request_reason = "a bridge asks only for SAP connections";
// The verbs of the bridge's tunnels begin with it.
inline constexpr std::string_view connection_verb_prefix = "conn.";

// Logs the refusal at warning level and gives "refused: {reason}".
std::string refuse_request(const roster::Request& request, std::string_view reason);

// Nothing when the request may run, else the refusal's text (logged).
std::optional<std::string> check_incoming_request(app::App& app, const roster::Request& request);

}  // namespace zelto::requests
