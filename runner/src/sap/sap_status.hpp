// The one status object local clients see of the SAP bridge, and the
// reachability of the stored systems behind it. Nothing here fails: what
// the gateway, a probe or the VPN detection cannot tell shows in the status.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

// "up" when any record has the path up, "down" when none has, "unknown"
// without records.
std::string_view vpn_word(const std::map<std::string, Reachability>& reach);

// The connection's value form with "reach": its record in `reach`, or null.
json::Value connection_value_with_reach(const Connection& connection,
                                        const std::map<std::string, Reachability>& reach);
// The same against the state's current records.
json::Value connection_with_reach(SapState& sap, const Connection& connection);

// The gateway targets of the stored connections, in stored order; those
// without one are left out.
std::vector<SapGatewayTarget> list_probe_targets(SapState& sap);

// The status: sign-in and gateway state, the stored account and machine,
// VPN clients (detected once when never checked), organizations (fetched
// while none are known), the organization's connections with their
// reachability, and the saved systems. The systems call is made only for
// a signed-in person with a stored organization.
Task<json::Value> build_sap_status(SapState& sap, app::App& app);

// Detects the VPN clients and probes every target, one after another, and
// replaces both records. True when either changed.
Task<bool> refresh_reachability(SapState& sap);

// Builds the status and sends it to local clients as `sap.changed`.
Task<void> publish_sap_status(SapState& sap, app::App& app);

}  // namespace zelto::sap
