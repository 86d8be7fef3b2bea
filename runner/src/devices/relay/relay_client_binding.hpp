// The App's RelayClient as this build binds it: the one relay client state
// of the process.
#pragma once

#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"

namespace zelto::relay {

// Builds the first relay HTTP client; its failure fails the App's opening.
// `clock` gives token expiry times (the system clock when null);
// `plain_http_allowed` as RelayClientState::create takes it.
Result<std::unique_ptr<relay_link::RelayClient>> make_relay_client(Clock* clock = nullptr, bool plain_http_allowed = false);

}  // namespace zelto::relay
