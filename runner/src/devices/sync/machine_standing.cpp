/*
 * Obtains a relay token for this machine and, when the relay answers that it doesn't know the
 * machine, repairs its registration. relay_token_or_attest tries a sign-in first and calls
 * attest_this_machine only on a 404, at most one successful repair per interval. Attesting derives
 * both key sets from stored secrets, posts the attestation, and only then resets the sync state so
 * that later uploads start afresh. The `registered` flag of the machine record tells a first
 * attestation from a repeated one, and only the latter queues everything again.
 */
#include "runner/src/devices/sync/machine_standing.hpp"

#include <optional>
#include <string>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/machine_attestation.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::sync {
namespace {

// Empty both when no identity file is held and when its secret doesn't yield keys; callers can't
// tell the two apart. The keys are derived under the file's lock and returned by value.
std::optional<keys::IdentityKeys> identity_keys(app::App& app) {
  return app.identity.file.with_lock([](const std::optional<identity::IdentityFile>& file) -> std::optional<keys::IdentityKeys> {
    if (!file) return std::nullopt;
    Result<keys::IdentityKeys> derived = keys::identity_keys_from_text(file->master_secret);
    if (!derived.ok()) return std::nullopt;
    return std::move(*derived);
  });
}

// The account key sealed to the identity's content-box key, for a Device
// that restores the identity from its backup phrase. Nothing without an
// account key.
void queue_account_key(app::App& app, const keys::IdentityKeys& identity) {
  const std::optional<identity::AccountKey> key = identity::load_account_key(app);
  if (!key) return;
  const std::string_view bytes(reinterpret_cast<const char*>(key->data()), key->size());
  Result<std::vector<std::uint8_t>> sealed = identity::sealer(app).seal_box(identity.box_public_key_text(), bytes);
  if (!sealed.ok()) {
    log::error(sync_log_target, sealing_account_key_text, {{"error", sealed.error()}});
    return;
  }
  // A store failure is logged inside; the rest of the repair still runs.
  (void)relay_link::queue_envelope(app, "key", std::nullopt, std::move(*sealed));
}

}  // namespace

// Both key sets are derived before the relay is called, so a missing or unreadable record ends
// here with nothing posted.
Task<relay::RelayStatus> attest_this_machine(app::App& app, std::string relay) {
  std::optional<keys::IdentityKeys> identity = identity_keys(app);
  if (!identity) co_return relay::relay_error(std::string(no_identity_key_text));
  const std::optional<identity::MachineFile> record = identity::machine_record(app);
  if (!record) co_return relay::relay_error(std::string(no_machine_text));
  Result<keys::MachineKeys> machine = keys::machine_keys_from_text(record->machine_secret);
  if (!machine.ok()) co_return relay::relay_error(std::string(no_machine_text));

  relay::RelayStatus posted = co_await relay::post_machine_attestation(
      relay_link::relay_client(app).client_state(), std::move(relay), *identity, machine->signing_public_key_text(),
      machine->box_public_key_text());
  if (!posted.ok()) co_return posted;

  // Sets the flag and reads its previous value in one hold of the lock: false before the first
  // attestation gives `again` false, true from an earlier one gives `again` true. A record that
  // has vanished meanwhile counts as a first time.
  const bool again = app.identity.machine.with_lock([](std::optional<identity::MachineFile>& file) {
    if (!file) return false;
    return std::exchange(file->registered, true);
  });
  // Forgetting the hash and the flag makes both blobs count as not uploaded. The read position
  // goes back to 0 only on a repeat; a first attestation leaves it as it was.
  app.roster.state.with_lock([&](roster::RosterState& s) {
    s.machine_blob_hash.reset();
    s.credentials_uploaded = false;
    if (again) s.last_seq = 0;
  });
  // A failed save is logged inside; memory holds the reset, and the next
  // save carries it.
  co_await run_blocking([&] { (void)roster::save_state(app); });
  // Queued after the reset above has been saved, and run together on the blocking pool.
  if (again) {
    co_await run_blocking([&] {
      queue_account_key(app, *identity);
      roster::publish_roster(app);
      roster::reupload_chats(app);
    });
  }
  // `registered` is already true in memory by now, so even if this write fails, a later
  // attestation in the same process counts as a repeat.
  if (Status saved = co_await run_blocking([&app] { return identity::save_machine_file(app); }); !saved.ok()) {
    co_return relay::relay_error(saved.error().message());
  }
  co_return std::monostate{};
}

Task<relay::RelayResult<std::string>> relay_token_or_attest(app::App& app, std::string relay, keys::MachineKeys keys) {
  const relay::RelayClientState& client = relay_link::relay_client(app).client_state();
  // Relay and keys are copied, not moved, because the second sign-in below needs them again.
  auto token = co_await relay::relay_access_token(client, relay, keys);
  if (token.ok() || token.error().status != 404 || !identity::holds_identity_file(app)) co_return token;

  const Clock::TimePoint now = app.clock.now();
  // Nothing recorded yet means not recent. With the 600 second interval, a repair 599 seconds ago
  // still blocks another, while one exactly 600 seconds ago doesn't.
  const bool recently = app.relay_link.last_reattestation.with_lock([&](const std::optional<Clock::TimePoint>& last) {
    return last && now - *last < reattestation_interval;
  });
  if (recently) {
    log::info(sync_log_target, attested_moments_ago_text, {{"url", relay}});
    co_return token;
  }
  log::info(sync_log_target, attesting_again_text, {{"url", relay}});
  relay::RelayStatus attested = co_await attest_this_machine(app, relay);
  if (!attested.ok()) co_return std::move(attested).error();
  // Recorded only after success, so a failed attestation doesn't start the interval and the next
  // 404 may try again. The clock is read anew because the attestation itself took time.
  app.relay_link.last_reattestation.with_lock([&](std::optional<Clock::TimePoint>& last) { last = app.clock.now(); });
  co_return co_await relay::relay_access_token(client, std::move(relay), std::move(keys));
}

}  // namespace zelto::sync
