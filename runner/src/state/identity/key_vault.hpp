// This machine's keys, derived from the machine record's secret whenever
// they are needed and never stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/identity/machine_file.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

class KeyVault {
 public:
  virtual ~KeyVault() = default;

  // This Device's id: base64url without padding of the machine's Ed25519
  // public signing key. Fails when the secret does not decode.
  virtual Result<std::string> device_id(const identity::MachineFile& machine) const = 0;

  // base64url without padding of the machine's X25519 public box key.
  virtual Result<std::string> box_public_key(const identity::MachineFile& machine) const = 0;

  // The Ed25519 signature (64 bytes) of `message` by the machine's signing
  // key: jobs and requests to other Runners are signed with it.
  virtual Result<std::vector<std::uint8_t>> sign(const identity::MachineFile& machine,
                                                 std::string_view message) const = 0;
};

// The App's key vault.
KeyVault& key_vault(const app::App& app);

}  // namespace zelto::identity
