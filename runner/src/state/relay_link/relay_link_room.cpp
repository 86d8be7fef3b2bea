/*
 * Gives access to the relay link's state inside the App and to the client it owns.
 */
#include "runner/src/state/relay_link/relay_link_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"

namespace zelto::relay_link {

RelayLinkRoom::RelayLinkRoom(std::unique_ptr<RelayClient> client) : client(std::move(client)) {}

// Defined here because destroying the unique_ptr needs RelayClient complete, and the header only
// declares it.
RelayLinkRoom::~RelayLinkRoom() = default;

RelayClient& relay_client(const app::App& app) { return *relay_link::room(app).client; }

RelayLinkRoom& room(app::App& app) { return app.relay_link; }
const RelayLinkRoom& room(const app::App& app) { return app.relay_link; }

}  // namespace zelto::relay_link
