/*
 * Gives the identity code its bearer token and removes this machine from the relay. Tokens come
 * from sync::relay_token_or_attest, while the revocation takes its own path: it signs in through
 * relay_access_token and then sends the DELETE, so it does not go through the attesting call. The
 * revocation's outcome goes to the log and not to the caller.
 */
#include "runner/src/devices/relay/relay_machine_access.hpp"

#include <optional>

#include "base/src/base/async/deadline.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"

namespace zelto::relay {
namespace {

// The token, then DELETE {relay}/v1/machines/{machine_pubkey}; any 2xx is
// success.
Task<relay::RelayStatus> delete_this_machine_on_relay(const relay::RelayClientState& state, std::string relay,
                                                      keys::MachineKeys keys) {
  // Taken first, because the keys are moved into the token call below.
  const std::string machine_pubkey = keys.signing_public_key_text();
  auto token = co_await relay::relay_access_token(state, relay, std::move(keys));
  if (!token.ok()) co_return std::move(token).error();
  // The key text becomes one path segment; a value that cannot be one ends the revocation before
  // the DELETE is sent.
  auto segment = relay::relay_path_segment(machine_pubkey);
  if (!segment.ok()) co_return std::move(segment).error();
  relay::RelayCall call;
  call.method = "DELETE";
  call.url = relay + "/v1/machines/" + *segment;
  call.bearer = std::move(*token);
  auto reply = co_await relay::send_relay_call(state, std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  co_return std::monostate{};
}

class SignInRelayMachineAccess final : public RelayMachineAccess {
 public:
  explicit SignInRelayMachineAccess(Clock::Duration limit) : limit_(limit) {}

  Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App& app, std::string relay,
                                                              keys::MachineKeys keys) override {
    co_return co_await sync::relay_token_or_attest(app, std::move(relay), std::move(keys));
  }

  Task<void> revoke_this_machine(app::App& app) override {
    const std::optional<std::string> relay = relay_link::relay_url(app);
    const std::optional<identity::MachineFile> machine = identity::machine_record(app);
    // With no relay or no machine record there is nothing to revoke, so this returns without a
    // warning, as do keys that cannot be decoded below.
    if (!relay || !machine) co_return;
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
    if (!keys.ok()) co_return;
    Task<relay::RelayStatus> deletion = delete_this_machine_on_relay(relay_link::relay_client(app).client_state(), *relay, *keys);
    // One limit spans both requests: with the default 5 seconds, a token that takes 4 leaves 1 for
    // the DELETE.
    auto outcome = co_await with_deadline(std::move(deletion), limit_);
    // An empty outcome means the limit passed; otherwise it holds the deletion's own status, which
    // is logged with its error text when it failed.
    if (!outcome) {
      log::warn(sync_log_target, revoking_timed_out_text);
    } else if (!outcome->ok()) {
      log::warn(sync_log_target, revoking_text, {{"error", outcome->error().message}});
    }
  }

 private:
  Clock::Duration limit_;
};

}  // namespace

std::shared_ptr<RelayMachineAccess> sign_in_relay_machine_access(Clock::Duration limit) {
  return std::make_shared<SignInRelayMachineAccess>(limit);
}

}  // namespace zelto::relay
