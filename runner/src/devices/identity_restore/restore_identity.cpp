/*
 * Rebuilds this Device's identity from a backup phrase. The phrase gives the identity keys, which
 * attest a freshly generated machine; that machine signs in and lists the relay's key blobs, from
 * which the account key is opened. Until then the results live in local variables, so a failed
 * relay call leaves the App's records untouched. After that the records are set in memory, saved
 * on the blocking pool and announced.
 */
#include "runner/src/devices/identity_restore/restore_identity.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/machine_attestation.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/enter_identity.hpp"
#include "runner/src/state/identity/new_records.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::identity_restore {

Task<Status> restore_identity(app::App& app, std::optional<std::string> device_name, std::string phrase) {
  if (identity::holds_machine_record(app)) co_return fail(std::string(already_has_identity_text));
  const std::optional<std::string> relay = relay_link::relay_url(app);
  if (!relay) co_return fail(std::string(relay_url_needed_text));
  Result<keys::SecretKey> master = keys::parse_backup_phrase(phrase);
  // Wiped before the result is checked, so a phrase that fails to parse is cleared too.
  keys::wipe_bytes(phrase);
  if (!master.ok()) co_return fail(std::move(master).error());
  const keys::IdentityKeys identity(*master);
  const keys::MachineKeys machine = keys::generate_machine_keys();
  const relay::RelayClientState& client = relay_link::relay_client(app).client_state();

  std::string machine_pubkey = machine.signing_public_key_text();
  std::string box_pubkey = machine.box_public_key_text();
  // The identity vouches for the machine's two public keys here, before the machine signs in with
  // its own keys.
  auto attested = co_await relay::post_machine_attestation(client, *relay, identity, machine_pubkey, box_pubkey);
  if (!attested.ok()) co_return fail(attested.error().message);
  auto token = co_await relay::sign_in_to_relay(client, *relay, machine);
  if (!token.ok()) co_return fail(token.error().message);
  std::string kinds(sealing::kind_key);
  // Starts at 0 to list the blobs from the beginning, as this machine has no earlier position to
  // resume from.
  auto listing = co_await relay::fetch_blobs_since(client, *relay, std::move(*token), std::move(kinds), 0);
  if (!listing.ok()) co_return fail(listing.error().message);
  identity::AccountKeySearch search = identity::search_account_key(identity, listing->blobs);
  // The warning is logged even when a signed key was found as well.
  if (search.unvouched > 0) {
    log::warn(restore_log_target, unvouched_key_blobs_text, {{"count", static_cast<std::uint64_t>(search.unvouched)}});
  }
  if (!search.key) {
    // With no key found, two unvouched blobs give the "no signed key" text and zero give the "no
    // key" text.
    co_return fail(std::string(search.unvouched > 0 ? no_signed_account_key_text : no_account_key_text));
  }
  const std::optional<keys::SecretKey> account = std::move(search.key);

  identity::MachineFile machine_file =
      identity::new_machine_file(identity.signing_public_key_text(), identity.box_public_key_text(), machine, account->bytes(),
                       true, relay, std::move(device_name), app.clock);
  identity::IdentityFile identity_file = identity::new_identity_file(identity, app.clock);
  // Both records are set in memory first, because the save functions below take only the App.
  app.identity.file.with_lock([&](auto& record) { record = std::move(identity_file); });
  app.identity.machine.with_lock([&](auto& record) { record = std::move(machine_file); });
  // Files and the store: written on the blocking pool.
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&app]() -> Status {
    ZELTO_TRY_STATUS(identity::save_identity_file(app));
    ZELTO_TRY_STATUS(identity::save_machine_file(app));
    ZELTO_TRY_STATUS(identity::empty_roster_and_store(app));
    ZELTO_TRY_STATUS(identity::enter_this_device(app));
    relay_link::publish_machine_blob(app);
    return ok_status();
  }));
  // Sync is woken after the saves, so it starts with the new records in place.
  app.sync_wake.notify_waiters();
  identity::announce_identity(app);
  co_return Status();
}

}  // namespace zelto::identity_restore
