/*
 * Converts device records to and from JSON and tells whether a received record differs from the
 * kept ones in more than its time.
 */
#include "runner/src/state/records/roster/device.hpp"

#include <algorithm>

namespace zelto::roster {
namespace {

bool same_apart_from_time(const Device& a, const Device& b) {
  // Members are listed by hand: one added to Device but not here could change without the change
  // being noticed.
  return a.id == b.id && a.name == b.name && a.model == b.model && a.os == b.os && a.os_version == b.os_version &&
         a.box_pubkey == b.box_pubkey && a.plugins == b.plugins;
}

}  // namespace

void write_device_json(std::string& out, const Device& device) { json::append_json(out, device); }

std::string device_json(const Device& device) { return json::to_json(device); }

Result<Device> read_device_json(std::string_view text) { return json::from_json<Device>(text); }

bool contains_same_device(std::span<const Device> devices, const Device& device) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const Device& kept) { return same_apart_from_time(kept, device); });
}

}  // namespace zelto::roster
