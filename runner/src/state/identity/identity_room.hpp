// The identity room's share of the App: what makes this computer a Device
// of an identity. identity.json and machine.json are each kept behind a
// lock of their own; both are taken inside the roster's `state` lock, never
// the reverse, and `machine` is never held together with the credentials'
// lock. The key vault and the sealer keep no state and take no lock.
#pragma once

#include <memory>
#include <optional>

#include "base/src/base/guarded.hpp"
#include "runner/src/state/identity/identity_file.hpp"
#include "runner/src/state/identity/machine_file.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

class KeyVault;
class Sealer;

struct IdentityRoom {
  IdentityRoom(std::optional<IdentityFile> file, std::optional<MachineFile> machine, std::unique_ptr<KeyVault> key_vault,
               std::unique_ptr<Sealer> sealer);
  ~IdentityRoom();

  // identity.json, held only by the Device that holds the master secret.
  Guarded<std::optional<IdentityFile>> file;
  // machine.json, held by every Device of an identity.
  Guarded<std::optional<MachineFile>> machine;
  const std::unique_ptr<KeyVault> key_vault;
  const std::unique_ptr<Sealer> sealer;
};

// The App's identity room, for a file that touches it and little else of the
// App: it need not include app.hpp.
IdentityRoom& room(app::App& app);
const IdentityRoom& room(const app::App& app);

}  // namespace zelto::identity
