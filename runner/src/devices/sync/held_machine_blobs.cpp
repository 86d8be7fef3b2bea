/*
 * Keeps a map from Device id to machine blob, with every access made under the lock of `held_`.
 * Blobs enter through hold and leave either when a listing names their Device or when a new Device
 * needs the room.
 */
#include "runner/src/devices/sync/held_machine_blobs.hpp"

#include <algorithm>

namespace zelto::sync {

void HeldMachineBlobs::hold(roster::MachineBlob blob) {
  held_.with_lock([&](std::map<std::string, roster::MachineBlob>& held) {
    const auto found = held.find(blob.device.id);
    if (found != held.end()) {
      // On equal stamps the later arrival wins; an older blob is dropped silently.
      if (blob.device.updated_at >= found->second.device.updated_at) found->second = std::move(blob);
      return;
    }
    if (held.size() >= max_held_machine_blobs) {
      const auto oldest = std::min_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
        return a.second.device.updated_at < b.second.device.updated_at;
      });
      // The new blob's own stamp is not compared: with 64 held, a 65th Device pushes out the
      // smallest updated_at even if its own is smaller still.
      held.erase(oldest);
    }
    std::string id = blob.device.id;
    held.emplace(std::move(id), std::move(blob));
  });
}

std::vector<roster::MachineBlob> HeldMachineBlobs::take_listed(const std::map<std::string, std::string>& listed) {
  return held_.with_lock([&](std::map<std::string, roster::MachineBlob>& held) {
    std::vector<roster::MachineBlob> taken;
    for (auto it = held.begin(); it != held.end();) {
      if (!listed.contains(it->first)) {
        ++it;
        continue;
      }
      taken.push_back(std::move(it->second));
      it = held.erase(it);
    }
    return taken;
  });
}

std::size_t HeldMachineBlobs::size() const {
  return held_.with_lock([](const std::map<std::string, roster::MachineBlob>& held) { return held.size(); });
}

}  // namespace zelto::sync
