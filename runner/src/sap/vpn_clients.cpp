/*
 * Turns the JSON text of a network adapter list into one record per known VPN client. Each
 * adapter's description is looked up in a marker table, and adapters that lead to the same client
 * name are folded into one record. No state is kept between calls.
 */
#include "runner/src/sap/vpn_clients.hpp"

#include <algorithm>
#include <utility>

#include "base/src/json/parse.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::sap {
namespace {

// Markers must be in lower case, since they are searched for in lowered text. Several may lead to
// one name, as both OpenVPN markers do, and the records are folded by that name.
constexpr std::pair<std::string_view, std::string_view> adapter_markers[] = {
    {"fortinet", forticlient_name},
    {"paloaltonetworks", "GlobalProtect"},
    {"pangp", "GlobalProtect"},
    {"cisco", "Cisco Secure Client"},
    {"openvpn", "OpenVPN"},
    {"tap-windows", "OpenVPN"},
    {"wireguard", "WireGuard"},
};

bool adapter_is_up(const json::Value& adapter) {
  const json::Value* status = adapter.find("Status");
  if (!status) return false;
  if (status->is_string()) return status->as_string() == "Up";
  // A numeric state counts as up for 1 alone; a Status of any other type is down.
  return status->is_integer() && status->as_u64() == 1u;
}

}  // namespace

json::Value vpn_client_to_value(const VpnClient& client) { return json::to_value(client); }

std::optional<std::string_view> match_vpn_adapter(std::string_view description) {
  const std::string lowered = text::ascii_lowered(description);
  for (const auto& [marker, name] : adapter_markers) {
    if (lowered.find(marker) != std::string::npos) return name;
  }
  return std::nullopt;
}

std::vector<VpnClient> parse_adapter_list(std::string_view text) {
  std::vector<VpnClient> clients;
  auto parsed = json::parse(text::trim_unicode(text));
  if (!parsed.ok()) return clients;
  // These point into `parsed`, which must stay alive and unchanged until the loop below ends.
  std::vector<const json::Value*> adapters;
  if (parsed->is_array()) {
    for (const json::Value& adapter : parsed->as_array()) adapters.push_back(&adapter);
  } else if (parsed->is_object()) {
    adapters.push_back(&*parsed);
  }
  for (const json::Value* adapter : adapters) {
    const json::Value* description = adapter->find("InterfaceDescription");
    const auto name = match_vpn_adapter(description && description->is_string() ? description->as_string() : "");
    if (!name) continue;
    const bool up = adapter_is_up(*adapter);
    auto known = std::find_if(clients.begin(), clients.end(), [&](const VpnClient& c) { return c.name == *name; });
    if (known != clients.end()) {
      // One adapter up is enough, in either order: down then up gives false || true, so the client
      // is connected.
      known->connected = known->connected.value_or(false) || up;
    } else {
      clients.push_back(VpnClient{std::string(*name), true, up});
    }
  }
  return clients;
}

}  // namespace zelto::sap
