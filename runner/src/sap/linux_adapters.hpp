// This computer's network interfaces in the shape of an adapter list, read
// from sysfs: one {InterfaceDescription, Status} object per interface, so
// that parse_adapter_list tells the VPN clients apart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelto::sap {

// The most interfaces read; a computer with more is read in part.
inline constexpr std::size_t adapter_read_limit = 1024;

// The description of one interface: its name, uevent's DEVTYPE, the driver
// module and the alias of its name ("gpd"N -> "pangp", "cscotun"N ->
// "cisco", "tun"N and "tap"N -> "openvpn"), joined by spaces.
std::string interface_description(std::string_view name, std::string_view devtype, std::string_view module);

// "Up" when the interface is up and running: `flags` holds IFF_UP and the
// operstate is "up" or "unknown" (tun and WireGuard devices report
// "unknown" while working), which is what the kernel reports as
// IFF_RUNNING; "Down" otherwise.
std::string_view interface_status(std::string_view flags, std::string_view operstate);

// The JSON array text for `sysfs_root`/class/net; "[]" when it cannot be
// read. Blocks on file reads: run it off the workers.
std::string linux_adapter_list(const std::filesystem::path& sysfs_root);

}  // namespace zelto::sap
