/*
 * Turns the class/net folder of a sysfs tree into JSON text with one description and status per
 * interface. linux_adapter_list collects and sorts the interface paths first, then reads the small
 * attribute files of each one and hands their raw text to interface_description and
 * interface_status. An attribute that cannot be read becomes empty text, which drops out of the
 * description or counts as "Down", so an interface that vanishes midway does not fail the whole
 * list. Nothing is kept between calls.
 */
#include "runner/src/sap/linux_adapters.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "base/src/json/value.hpp"
#include "base/src/json/write.hpp"

namespace zelto::sap {
namespace {

namespace fs = std::filesystem;

// sysfs attributes are short; a larger one is not what it claims to be.
constexpr std::size_t attribute_read_limit = 4096;
constexpr std::uint64_t iff_up = 0x1;

std::string read_attribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text(attribute_read_limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the limit leaves the stream in a failed state, so the byte count and not
  // the stream says what arrived. A longer file is cut at the limit.
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Goes line by line so that the key matches only at the start of a line:
// "INTERFACE=wlan0\nDEVTYPE=wlan" gives "wlan". The last line needs no line break, which matters
// because read_attribute strips it.
std::string uevent_devtype(const std::string& uevent) {
  constexpr std::string_view key = "DEVTYPE=";
  std::size_t at = 0;
  while (at < uevent.size()) {
    std::size_t end = uevent.find('\n', at);
    if (end == std::string::npos) end = uevent.size();
    const std::string_view line(uevent.data() + at, end - at);
    if (line.starts_with(key)) return std::string(line.substr(key.size()));
    at = end + 1;
  }
  return {};
}

std::string driver_module(const fs::path& interface) {
  std::error_code error;
  // Only the text of the link is read, and its last component is the module: "../../module/e1000e"
  // gives "e1000e". An interface without a device behind it has no such link and gives empty text.
  const fs::path target = fs::read_symlink(interface / "device" / "driver" / "module", error);
  return error ? std::string() : target.filename().string();
}

// At least one digit and nothing but digits must follow the prefix: "tun0" passes, while "tun",
// "tunl0" and "tun0a" do not.
bool digits_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string_view> name_alias(std::string_view name) {
  if (digits_after(name, "gpd")) return "pangp";
  if (digits_after(name, "cscotun")) return "cisco";
  if (digits_after(name, "tun") || digits_after(name, "tap")) return "openvpn";
  return std::nullopt;
}

std::optional<std::uint64_t> parse_flags(std::string_view flags) {
  // 18 characters are "0x" and 16 hex digits, the most that 64 bits hold, so the loop below cannot
  // overflow. "0x1003" gives 4099, whose lowest bit is set.
  if (!flags.starts_with("0x") || flags.size() == 2 || flags.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : flags.substr(2)) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::string interface_description(std::string_view name, std::string_view devtype, std::string_view module) {
  std::string description(name);
  for (std::optional<std::string_view> part : {std::optional<std::string_view>(devtype),
                                               std::optional<std::string_view>(module), name_alias(name)}) {
    // Empty parts are skipped so that no double spaces arise: "tun0" with no devtype and no module
    // becomes "tun0 openvpn".
    if (part && !part->empty()) {
      description += ' ';
      description += *part;
    }
  }
  return description;
}

std::string_view interface_status(std::string_view flags, std::string_view operstate) {
  // sysfs shows the flags as set, without IFF_RUNNING: the kernel adds that
  // bit only when asked through ioctl, for an interface that is up and whose
  // operstate is "up" or "unknown". The same test reads it here.
  const std::optional<std::uint64_t> value = parse_flags(flags);
  // Flags that do not parse count as not up, so empty or malformed text ends in "Down".
  const bool up = value && (*value & iff_up) != 0;
  const bool running = operstate == "up" || operstate == "unknown";
  return up && running ? "Up" : "Down";
}

std::string linux_adapter_list(const fs::path& sysfs_root) {
  // In name order, so that the same interfaces always list alike.
  std::vector<fs::path> interfaces;
  std::error_code error;
  fs::directory_iterator entries(sysfs_root / "class" / "net", error);
  // Errors go to the code instead of being thrown; one while opening or advancing ends the walk,
  // and the entries gathered so far are still listed.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (interfaces.size() >= adapter_read_limit) break;
    interfaces.push_back(entries->path());
  }
  std::sort(interfaces.begin(), interfaces.end());
  json::Array adapters;
  for (const fs::path& interface : interfaces) {
    const std::string name = interface.filename().string();
    json::Object adapter;
    adapter.set("InterfaceDescription",
                json::Value(interface_description(name, uevent_devtype(read_attribute(interface / "uevent")),
                                                  driver_module(interface))));
    adapter.set("Status", json::Value(std::string(interface_status(read_attribute(interface / "flags"),
                                                                   read_attribute(interface / "operstate")))));
    adapters.push_back(json::Value(std::move(adapter)));
  }
  return json::write_compact(json::Value(std::move(adapters)));
}

}  // namespace zelto::sap
