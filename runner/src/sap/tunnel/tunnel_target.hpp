// Where a tunnel of the bridge connects: one port of one stored SAP system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::sap {
class SapState;
}

namespace zelto::tunnel {


struct TunnelTarget {
  std::string address;
  std::uint16_t port = 0;
  // The user set the system up on this computer (not adopted from the
  // gateway's list).
  bool set_up_here = false;
  friend bool operator==(const TunnelTarget&, const TunnelTarget&) = default;
};

// The first stored connection with id `system`, at its `address`: "rfc" is
// 3300 plus the instance, "http" its httpPort or 8000 plus the instance,
// "https" its httpsPort or 44300 plus the instance. None for another
// service (matched exactly), no such connection, or an instance that is not
// two ASCII digits, the rule its probes follow too.
std::optional<TunnelTarget> resolve_tunnel_target(sap::SapState& sap, std::string_view system, std::string_view service);

}  // namespace zelto::tunnel
