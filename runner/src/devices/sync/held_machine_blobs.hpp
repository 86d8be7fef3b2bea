// Machine blobs of Devices the relay's latest machine list does not show
// yet, kept by one sync connection: the newest blob per Device, for a
// bounded number of Devices. They are checked again after every machine
// list and go with the connection.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "base/src/base/guarded.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"

namespace zelto::sync {

// Devices whose machine blobs are held at most.
inline constexpr std::size_t max_held_machine_blobs = 64;

class HeldMachineBlobs {
 public:
  // Keeps the blob unless a newer one of its Device is held; a new Device
  // beyond the bound takes the place of the one held longest unchanged.
  void hold(roster::MachineBlob blob);

  // Takes out the blobs whose Device `listed` (machine id -> box key) now
  // holds, in Device id order.
  std::vector<roster::MachineBlob> take_listed(const std::map<std::string, std::string>& listed);

  std::size_t size() const;

 private:
  mutable Guarded<std::map<std::string, roster::MachineBlob>> held_;
};

}  // namespace zelto::sync
