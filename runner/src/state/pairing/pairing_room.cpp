/*
 * Returns the App's own pairing member by reference, const for a const App.
 */
#include "runner/src/state/pairing/pairing_room.hpp"

#include "runner/src/state/app/app.hpp"

namespace zelto::pairing {

PairingRoom& room(app::App& app) { return app.pairing; }
const PairingRoom& room(const app::App& app) { return app.pairing; }

}  // namespace zelto::pairing
