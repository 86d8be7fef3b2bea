/*
 * Compares the account key in the machine record with the one search_account_key finds among the
 * relay's key blobs, and queues a signed, sealed copy when they differ or none is found. The
 * account_key_vouched flag lives on the App, so once it is set later calls return before asking
 * the relay. A failure to list, seal or queue leaves it unset, and the next call starts over.
 */
#include "runner/src/devices/sync/account_key_vouching.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::sync {

Task<relay::RelayStatus> vouch_for_account_key(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                               const identity::MachineFile& machine) {
  if (app->relay_link.account_key_vouched.load()) co_return std::monostate{};
  const std::optional<std::string> master =
      app->identity.file.with_lock([](const std::optional<identity::IdentityFile>& file) {
        return file ? std::optional<std::string>(file->master_secret) : std::nullopt;
      });
  Result<keys::SecretKey> account = keys::decode_secret32(machine.account_dek);
  // Without a master secret there is nothing to sign with, and without a readable account key
  // nothing to sign; the flag is set so that later calls do not check again.
  if (!master || !account.ok()) {
    app->relay_link.account_key_vouched.store(true);
    co_return std::monostate{};
  }
  Result<keys::IdentityKeys> identity = keys::identity_keys_from_text(*master);
  // The master secret must derive the box public key the machine record names; otherwise the
  // signature would come from a different identity than the record's.
  if (!identity.ok() || identity->box_public_key_text() != machine.content_pubkey) {
    app->relay_link.account_key_vouched.store(true);
    co_return std::monostate{};
  }
  relay::RelayResult<roster::BlobListing> listing = co_await relay::fetch_blobs_since(
      relay_link::relay_client(*app).client_state(), std::move(relay), std::move(token), std::string(sealing::kind_key), 0);
  if (!listing.ok()) co_return std::move(listing).error();
  const identity::AccountKeySearch search = identity::search_account_key(*identity, listing->blobs);
  if (search.key && *search.key == *account) {
    app->relay_link.account_key_vouched.store(true);
    co_return std::monostate{};
  }
  std::vector<std::uint8_t> vouched = identity::signed_account_key(*identity, account->bytes());
  Result<std::vector<std::uint8_t>> sealed = app->identity.sealer->seal_box(machine.content_pubkey, keys::bytes_text(vouched));
  // Wiped before the result is checked, so that a failed seal clears this buffer too.
  keys::wipe_bytes(vouched);
  if (!sealed.ok()) co_return std::monostate{};
  // A store failure is logged there; the next session tries again.
  const bool queued = co_await run_blocking([&] {
    return relay_link::queue_envelope(*app, std::string(sealing::kind_key), std::nullopt, std::move(*sealed)).ok();
  });
  if (!queued) {
    co_return std::monostate{};
  }
  log::info(sync_log_target, queued_signed_key_text);
  app->relay_link.account_key_vouched.store(true);
  co_return std::monostate{};
}

}  // namespace zelto::sync
