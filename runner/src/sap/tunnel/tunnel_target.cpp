/*
 * Looks up a stored connection and works out the address and port a tunnel should connect to. The
 * result is a copy built under the lock, so it stays valid if the stored list changes afterwards.
 */
#include "runner/src/sap/tunnel/tunnel_target.hpp"

#include <algorithm>

#include "runner/src/sap/reachability.hpp"
#include "runner/src/sap/sap_state.hpp"

namespace zelto::tunnel {

std::optional<TunnelTarget> resolve_tunnel_target(sap::SapState& sap, std::string_view system, std::string_view service) {
  return sap.stored.with_lock([&](const sap::Stored& stored) -> std::optional<TunnelTarget> {
    const auto found = std::find_if(stored.connections.begin(), stored.connections.end(),
                                    [&](const sap::Connection& c) { return c.id == system; });
    if (found == stored.connections.end()) return std::nullopt;
    const std::optional<int> instance = sap::two_digit_instance(found->sysnr);
    // This comes before the service is looked at, so even a connection with its own http_port
    // needs a valid instance.
    if (!instance) return std::nullopt;
    std::optional<std::uint16_t> port;
    if (service == "rfc") port = static_cast<std::uint16_t>(3300 + *instance);
    if (service == "http") port = found->http_port.value_or(static_cast<std::uint16_t>(8000 + *instance));
    // Instance 99 gives 44399, which still fits 16 bits.
    if (service == "https") port = found->https_port.value_or(static_cast<std::uint16_t>(44300 + *instance));
    if (!port) return std::nullopt;
    return TunnelTarget{found->address, *port, found->set_up_here};
  });
}

}  // namespace zelto::tunnel
