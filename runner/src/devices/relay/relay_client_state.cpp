/*
 * Holds the HTTP client and the bearer token that relay calls share. Readers get a copy of the
 * handle or token under its lock and then work without the lock, so a later rebuild or forget
 * affects only those who ask afterwards. The builder is kept after creation because each rebuild
 * calls it again.
 */
#include "runner/src/devices/relay/relay_client_state.hpp"

#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"

namespace zelto::relay {
namespace {

RelayClientBuilder or_default(RelayClientBuilder builder) {
  if (builder) return builder;
  return [] { return build_relay_http_client(); };
}

}  // namespace

Result<std::shared_ptr<RelayClientState>> RelayClientState::create(RelayClientBuilder builder, Clock* clock,
                                                                   bool plain_http_allowed) {
  builder = or_default(std::move(builder));
  RelayHttpClientHandle first = ZELTO_TRY(builder());
  // The state keeps a reference to the clock, so a clock passed in must outlive it.
  return std::make_shared<RelayClientState>(std::move(builder), clock ? *clock : system_clock(), std::move(first),
                                            plain_http_allowed);
}

RelayClientState::RelayClientState(RelayClientBuilder builder, Clock& clock, RelayHttpClientHandle client,
                                   bool plain_http_allowed)
    : builder_(std::move(builder)), clock_(clock), plain_http_allowed_(plain_http_allowed), client_(std::move(client)) {}

RelayHttpClientHandle RelayClientState::shared_relay_http_client() const {
  std::lock_guard lock(client_mutex_);
  return client_;
}

void RelayClientState::rebuild_relay_http_client() const {
  // Built before the lock is taken, so callers asking for the client do not wait for it, and a
  // failure returns with the current client untouched.
  Result<RelayHttpClientHandle> built = builder_();
  if (!built.ok()) {
    log::warn(relay_log_target, "building the relay client", {{"error", built.error().message()}});
    return;
  }
  RelayHttpClientHandle old;
  {
    std::lock_guard lock(client_mutex_);
    old = std::exchange(client_, std::move(*built));
  }
  // `old` goes away here, outside the lock; calls under way still hold it.
}

std::optional<RelayToken> RelayClientState::cached_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void RelayClientState::store_token(RelayToken token) const {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

void RelayClientState::forget_relay_token() const {
  std::lock_guard lock(token_mutex_);
  token_.reset();
}

// The same unit as RelayToken::expires_at, so the two can be compared directly.
std::int64_t RelayClientState::read_unix_time_secs() const { return unix_whole_seconds(wall_time(clock_)); }

}  // namespace zelto::relay
