// The App's `relay_client`: the current relay HTTP client and the bearer
// token cache, each behind its own lock, held only to copy or replace a
// handle or the token, never across a request and never both at once.
// Shared by every task, so every operation is const and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/devices/relay/relay_http_client.hpp"

namespace zelto::relay {

inline constexpr std::string_view relay_log_target = "zelto::relay";

struct RelayToken {
  std::string token;
  // Unix seconds on the relay's clock after which it refuses the token.
  std::int64_t expires_at = 0;
  friend bool operator==(const RelayToken&, const RelayToken&) = default;
};

using RelayClientBuilder = std::function<Result<RelayHttpClientHandle>()>;

class RelayClientState {
 public:
  // Builds the first client with `builder` (build_relay_http_client when
  // empty); its failure is the App opening's failure. `clock` gives the
  // time of token expiry (the system clock when null). `plain_http_allowed`
  // lets bearer tokens and sign-ins go over plain http to any host (a
  // development relay); otherwise only to this computer.
  static Result<std::shared_ptr<RelayClientState>> create(RelayClientBuilder builder = {}, Clock* clock = nullptr,
                                                          bool plain_http_allowed = false);

  // The current client; calls keep the handle they took for as long as they
  // run, so a rebuild never disturbs them.
  RelayHttpClientHandle shared_relay_http_client() const;

  // Builds a new client and swaps it in; on failure logs the warning
  // "building the relay client" (field `error`) and keeps the old one.
  void rebuild_relay_http_client() const;

  std::optional<RelayToken> cached_token() const;
  void store_token(RelayToken token) const;
  void forget_relay_token() const;

  // Unix time in whole seconds, from the clock (0 before the epoch).
  std::int64_t read_unix_time_secs() const;

  bool plain_http_allowed() const { return plain_http_allowed_; }

  RelayClientState(RelayClientBuilder builder, Clock& clock, RelayHttpClientHandle client, bool plain_http_allowed);

 private:
  RelayClientBuilder builder_;
  Clock& clock_;
  const bool plain_http_allowed_;
  mutable std::mutex client_mutex_;
  mutable RelayHttpClientHandle client_;
  mutable std::mutex token_mutex_;
  mutable std::optional<RelayToken> token_;
};

}  // namespace zelto::relay
