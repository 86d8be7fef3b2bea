/*
 * Finds the IPv4 address to offer to other computers on the network. find_lan_address lists the
 * interface addresses and passes them to choose_lan_address, which filters and ranks them. Only
 * when none is left does it call udp_route_address, which asks the kernel which local address it
 * would send from. Ranking takes its input as arguments, so it can be tested without real
 * interfaces.
 */
#include "runner/src/state/app/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/src/text/ascii_case.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"

namespace zelto::app {

namespace {

constexpr std::string_view virtual_interface_prefixes[] = {"utun", "tun",  "tap", "bridge", "docker", "vmnet",
                                                          "awdl", "llw", "ipsec", "ppp",   "wg",     "zt"};

// A well-known public resolver; connecting a UDP socket to it sends nothing.
constexpr std::array<std::uint8_t, 4> route_probe_address = {8, 8, 8, 8};

// Names are compared by prefix after lowering, so "utun3" and "Docker0" both match. A prefix
// matches only at the start: "tun" does not cover "utun3", which needs its own entry.
bool is_virtual_interface(std::string_view name) {
  const std::string lower = text::ascii_lowered(name);
  return std::any_of(std::begin(virtual_interface_prefixes), std::end(virtual_interface_prefixes),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

Ipv4Address from_in_addr(const in_addr& address) {
  Ipv4Address out;
  std::memcpy(out.octets.data(), &address.s_addr, 4);  // s_addr is in network order
  return out;
}

bool is_loopback_or_unspecified(const Ipv4Address& address) {
  return address.octets[0] == 127 || address.number() == 0;
}

}  // namespace

std::uint32_t Ipv4Address::number() const {
  return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
         std::uint32_t{octets[3]};
}

std::string Ipv4Address::text() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

bool is_unusable_lan_address(const Ipv4Address& address) {
  return is_loopback_or_unspecified(address) || (address.octets[0] == 169 && address.octets[1] == 254);
}

bool is_private_address(const Ipv4Address& address) {
  const auto& o = address.octets;
  // The mask keeps the upper four bits of the second octet, so 16 to 31 pass: 20 & 0xf0 is 16,
  // while 32 & 0xf0 is 32.
  return o[0] == 10 || (o[0] == 172 && (o[1] & 0xf0) == 16) || (o[0] == 192 && o[1] == 168);
}

std::optional<Ipv4Address> choose_lan_address(const std::vector<InterfaceAddress>& interfaces,
                                              const std::function<std::optional<Ipv4Address>()>& fallback) {
  std::optional<std::pair<int, std::uint32_t>> best_key;
  std::optional<Ipv4Address> best;
  for (const auto& entry : interfaces) {
    if (is_unusable_lan_address(entry.address) || is_virtual_interface(entry.interface_name)) continue;
    const std::pair<int, std::uint32_t> key{is_private_address(entry.address) ? 0 : 1, entry.address.number()};
    if (!best_key || key < *best_key) {
      best_key = key;
      best = entry.address;
    }
  }
  if (best) return best;
  if (!fallback) return std::nullopt;
  std::optional<Ipv4Address> routed = fallback();
  // This test is narrower than the one for interfaces: a link-local 169.254 address is accepted
  // from the fallback, as nothing better was found.
  if (!routed || is_loopback_or_unspecified(*routed)) return std::nullopt;
  return routed;
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    // The family check is also what makes the cast to sockaddr_in valid.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    out.push_back(InterfaceAddress{entry->ifa_name != nullptr ? entry->ifa_name : "", from_in_addr(address->sin_addr)});
  }
  // The names and addresses were copied into out, so nothing there points into the freed list.
  freeifaddrs(list);
  return out;
}

std::optional<Ipv4Address> udp_route_address() {
  data_folder::FileDescriptor socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return std::nullopt;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  std::memcpy(&remote.sin_addr.s_addr, route_probe_address.data(), 4);
  // Connecting a UDP socket makes the kernel pick a route and with it the local address, which
  // getsockname then reads; before this the socket is still bound to 0.0.0.0. Without a route the
  // connect fails and there is no answer.
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return std::nullopt;
  return from_in_addr(bound.sin_addr);
}

std::optional<Ipv4Address> find_lan_address() {
  return choose_lan_address(list_interface_addresses(), &udp_route_address);
}

}  // namespace zelto::app
