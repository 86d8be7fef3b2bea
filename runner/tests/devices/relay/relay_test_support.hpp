// Shared pieces of the relay client tests: a client state on the real clock
// for transfers and a manual clock for token times, and a loop to run calls.
#pragma once

#include <memory>

#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"

namespace zelto::relay::testing_support {

// Transfers time out on the real clock (the loop's manual clock jumps while
// it waits for the server's thread); token expiry reads `wall`.
inline std::shared_ptr<RelayClientState> relay_state(Clock& wall, bool plain_http_allowed = false) {
  auto state = RelayClientState::create(
      [] { return build_relay_http_client(http::HttpClientOptions{.clock = &system_clock()}); }, &wall,
      plain_http_allowed);
  if (!state.ok()) std::abort();
  return std::move(*state);
}

}  // namespace zelto::relay::testing_support
