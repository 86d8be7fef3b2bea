// One computer of the identity as every Device sees it: its id, name and
// description, the key that envelopes for its Runner are sealed to, the
// plugins installed there, and when the record was built. Kept in the
// store's devices table and published in machine blobs and pairing requests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::roster {

struct Device {
  // URL-safe base64 without padding of the machine's Ed25519 public signing
  // key (43 characters); compared everywhere as exact text. Not checked on
  // reading: an id of another form simply matches no machine.
  std::string id;
  std::string name;
  std::string model;
  std::string os;
  std::string os_version;
  // The machine's X25519 public box key, same text form; not checked either
  // (sealing to a malformed one fails there).
  std::string box_pubkey;
  // In the order of that Runner's installed-plugin list.
  std::vector<PluginStatus> plugins;
  // Whole seconds since the Unix epoch, an integer unlike most times.
  std::int64_t updated_at = 0;

  friend bool operator==(const Device&, const Device&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// This order fixes the writing and the array form, which needs positions 0
// to 5. `plugins` is left out only when empty; null is refused everywhere.
template <>
inline constexpr auto fields<roster::Device> = record("Device",
    field("id", &roster::Device::id),
    field("name", &roster::Device::name),
    field("model", &roster::Device::model),
    field("os", &roster::Device::os),
    field("os_version", &roster::Device::os_version),
    field("box_pubkey", &roster::Device::box_pubkey),
    field("plugins", &roster::Device::plugins, defaulted, omit_when_empty),
    field("updated_at", &roster::Device::updated_at, defaulted));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text, members in declaration order.
void write_device_json(std::string& out, const Device& device);
std::string device_json(const Device& device);

// An object, or an array of six to eight members in order.
Result<Device> read_device_json(std::string_view text);

// Whether `devices` holds one equal to `device` in every member but
// `updated_at` (plugins: as many, equal one by one in order). A received
// record that only restamps a kept one changes nothing worth saving.
bool contains_same_device(std::span<const Device> devices, const Device& device);

}  // namespace zelto::roster
