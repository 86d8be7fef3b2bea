// This Device's client of the relay: its HTTP client with the relay's
// header and user agent, and the relay access token it signs in for.
#pragma once

#include <cstdint>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay {
class RelayClientState;
}

namespace zelto::relay_link {

class RelayClient {
 public:
  virtual ~RelayClient() = default;

  // Drops the cached access token, so the next relay call signs in anew.
  virtual void forget_token() = 0;

  // Replaces the shared HTTP client with a freshly built one; a failure is
  // logged ("building the relay client") and the old client kept.
  virtual void rebuild_http_client() = 0;

  // GET {url}/v1/health with the relay client's time-out: the reply's
  // `protocol` number. Fails on a network error, an error status or a
  // reply that does not read.
  virtual Task<Result<std::int64_t>> fetch_relay_protocol(std::string url, CancellationToken abort) = 0;

  // The relay HTTP client and bearer-token cache that every relay call of
  // this process goes through (sign-in, attestation, blob reads).
  virtual const relay::RelayClientState& client_state() const = 0;
};

// The App's relay client.
RelayClient& relay_client(const app::App& app);

}  // namespace zelto::relay_link
