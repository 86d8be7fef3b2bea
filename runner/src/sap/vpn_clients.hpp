// Which VPN clients this computer has, told from the descriptions and states
// of its network adapters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::sap {

struct VpnClient {
  std::string name;
  bool installed = true;
  // True: an adapter of the client is up; false: its adapters are all
  // down; absent: only its program was found.
  std::optional<bool> connected;
  friend bool operator==(const VpnClient&, const VpnClient&) = default;
};

}  // namespace zelto::sap

namespace zelto::json {

template <>
inline constexpr auto fields<sap::VpnClient> = record("VpnClient",
    field("name", &sap::VpnClient::name),
    field("installed", &sap::VpnClient::installed),
    field("connected", &sap::VpnClient::connected, null_when_absent));

}  // namespace zelto::json

namespace zelto::sap {

inline constexpr std::string_view forticlient_name = "FortiClient";

json::Value vpn_client_to_value(const VpnClient& client);

// The client whose marker text occurs in the description, ASCII letters
// compared without case; the first marker of the table wins.
std::optional<std::string_view> match_vpn_adapter(std::string_view description);

// An adapter list as JSON text: an array of {InterfaceDescription, Status}
// objects, or one such object alone. One record per client in order of
// first appearance, connected when any of its adapters has Status "Up" or
// 1. Anything unreadable gives no records.
std::vector<VpnClient> parse_adapter_list(std::string_view text);

}  // namespace zelto::sap
