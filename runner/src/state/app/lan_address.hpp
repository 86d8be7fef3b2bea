// The address by which other computers on the local network reach this one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  // The address as a 32-bit number in network order (a.b.c.d -> a<<24|…).
  std::uint32_t number() const;
  // Dotted decimal: "10.0.0.5".
  std::string text() const;

  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// One IPv4 address of a network interface.
struct InterfaceAddress {
  std::string interface_name;
  Ipv4Address address;
};

// Loopback (127/8), unspecified (0.0.0.0) or link-local (169.254/16).
bool is_unusable_lan_address(const Ipv4Address& address);
// 10/8, 172.16/12 or 192.168/16.
bool is_private_address(const Ipv4Address& address);

// Picks from `interfaces`: usable addresses of interfaces whose lower-cased
// name starts with none of the tunnel, bridge and VM prefixes (utun, tun,
// tap, bridge, docker, vmnet, awdl, llw, ipsec, ppp, wg, zt), private ones
// before public ones, then the smaller number. With none left, the
// `fallback` answers, unless it gives 0.0.0.0 or a loopback address.
std::optional<Ipv4Address> choose_lan_address(const std::vector<InterfaceAddress>& interfaces,
                                              const std::function<std::optional<Ipv4Address>()>& fallback);

// This computer's IPv4 interface addresses (getifaddrs); empty when listing
// fails.
std::vector<InterfaceAddress> list_interface_addresses();

// The local address of a UDP socket "connected" to a public address on port
// 80 (no packet is sent); none on any failure.
std::optional<Ipv4Address> udp_route_address();

// choose_lan_address over this computer's interfaces and the UDP fallback.
std::optional<Ipv4Address> find_lan_address();

}  // namespace zelto::app
