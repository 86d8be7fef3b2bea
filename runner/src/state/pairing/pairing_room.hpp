// The pairing room's share of the App: the join this Device runs as the
// joining Device, and the pairings it offers by code, each behind a lock
// of its own that is never held across a wait or a relay call.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/pairing/pairing_session.hpp"

namespace zelto::app {
class App;
}

namespace zelto::pairing {

struct PairingRoom {
  // The handle of the join under way.
  Guarded<std::optional<CancellationToken>> wait;
  // Pairing code -> the pairing this Device offers.
  Guarded<std::map<std::string, PairingSession>> sessions;
};

// The App's pairing room, for a file that touches it and little else of the
// App: it need not include app.hpp.
PairingRoom& room(app::App& app);
const PairingRoom& room(const app::App& app);

}  // namespace zelto::pairing
