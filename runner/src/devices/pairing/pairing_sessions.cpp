/*
 * Looks up, ends and withdraws pairings. The offering side's sessions sit in a map in the pairing
 * room, keyed by code and reached under a lock; the joining side's pending handle is kept beside
 * them under its own. Removal takes a session out, cancels it once the lock is released, and
 * leaves the relay request to a detached task, so the caller does not wait for the network.
 */
#include "runner/src/devices/pairing/pairing_sessions.hpp"

#include <optional>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/pairing/pairing_room.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"

namespace zelto::pairing {

json::Value pairing_status(app::App& app, std::string_view code) {
  std::optional<json::Value> state = pairing::room(app).sessions.with_lock([&](auto& sessions) -> std::optional<json::Value> {
    const auto found = sessions.find(std::string(code));
    if (found == sessions.end()) return std::nullopt;
    return pairing_state_to_value(found->second.state);
  });
  return state ? std::move(*state) : pairing_state_to_value(PairingFailed{std::string(unknown_pairing_text)});
}

Task<void> remove_pairing_session(std::shared_ptr<app::App> app, std::string code) {
  // Found, moved out and erased in one locked step: of two removals racing on the same code only
  // one gets the session, and the other returns without starting a second withdrawal.
  std::optional<PairingSession> session = pairing::room(*app).sessions.with_lock([&](auto& sessions) {
    std::optional<PairingSession> taken;
    if (auto found = sessions.find(code); found != sessions.end()) {
      taken = std::move(found->second);
      sessions.erase(found);
    }
    return taken;
  });
  if (!session) co_return;
  session->cancel.cancel();
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, withdraw_pairing(std::move(app), std::move(code)));
}

void cancel_pairing_wait(app::App& app) {
  pairing::room(app).wait.with_lock([](std::optional<CancellationToken>& pending) {
    if (pending) pending->cancel();
    // Emptied under the same lock as the cancel, so a second call finds nothing left to cancel.
    pending.reset();
  });
}

Task<void> withdraw_pairing(std::shared_ptr<app::App> app, std::string code) {
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  if (!relay) co_return;
  const std::optional<identity::MachineFile> machine = identity::machine_record(*app);
  if (!machine) co_return;
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!keys.ok()) co_return;
  // The code becomes one segment of the URL; if it cannot, the withdrawal ends before a token is
  // asked for.
  auto segment = relay::relay_path_segment(code);
  if (!segment.ok()) co_return;
  auto token = co_await sync::relay_token_or_attest(*app, *relay, std::move(*keys));
  if (!token.ok()) co_return;
  relay::RelayCall call;
  call.method = "DELETE";
  call.url = *relay + "/v1/pair/" + *segment;
  call.bearer = std::move(*token);
  // The code is gone either way once the session is: what the relay
  // answers changes nothing here.
  (void)co_await relay::send_relay_call(relay_link::relay_client(*app).client_state(), std::move(call));
}

}  // namespace zelto::pairing
