/*
 * Takes a blob from the relay, decodes its ciphertext and sends it down one of two paths by its
 * kind. Chat, roster, machine and credentials blobs are opened with the account key alone and
 * applied to the app's state. Job, request and response kinds also need this machine's own keys
 * and go on to apply_sealed_blob. The once variant first checks and records the blob's id in the
 * roster state, so that a blob delivered again is passed over.
 */
#include "runner/src/sync/blob_application.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/src/base/log.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/app/credentials_state.hpp"
#include "runner/src/app/identity_state.hpp"
#include "runner/src/app/relay_queue.hpp"
#include "runner/src/keys/key_set.hpp"
#include "runner/src/sealing/envelope.hpp"
#include "runner/src/sealing/sealed_credentials.hpp"
#include "runner/src/sealing/sealed_records.hpp"
#include "runner/src/sync/chat_blob_application.hpp"
#include "runner/src/sync/machine_blob_application.hpp"
#include "runner/src/sync/roster_blob_application.hpp"
#include "runner/src/sync/sealed_blob_application.hpp"
#include "runner/src/sync/sync_log.hpp"

namespace zelto::sync {
namespace {

void warn_unopened(std::string_view text, const Error& error) {
  log::warn(sync_log_target, text, {{"error", error}});
}

// A kind listed here goes to apply_sealed_blob. A new kind of that sort must be added, or it would
// reach apply_envelope, which has no branch for it and would drop it without a log line.
bool is_sealed_kind(std::string_view kind) {
  return kind == sealing::kind_job || kind == sealing::kind_request || kind == sealing::kind_response ||
         kind == sealing::kind_job_cancel || kind == sealing::kind_job_result;
}

// Each branch opens the blob under its own kind and applies it only when that succeeds. A blob
// that does not open is logged and leaves the state untouched, and a kind without a branch is
// ignored.
void apply_envelope(const BlobContext& context, const std::string& kind, const sealing::AccountKey key,
                    std::span<const std::uint8_t> bytes) {
  app::App& app = *context.app;
  if (kind == sealing::kind_chat) {
    auto opened = sealing::open_chat_blob(key, sealing::kind_chat, bytes);
    if (!opened.ok()) return warn_unopened(chat_blob_text, opened.error());
    apply_chat_blob(app, *opened);
  } else if (kind == sealing::kind_roster) {
    auto opened = sealing::open_roster_blob(key, sealing::kind_roster, bytes);
    if (!opened.ok()) return warn_unopened(roster_blob_text, opened.error());
    apply_roster_blob(app, std::move(*opened));
  } else if (kind == sealing::kind_machine) {
    auto opened = sealing::open_machine_blob(key, sealing::kind_machine, bytes);
    if (!opened.ok()) return warn_unopened(machine_blob_text, opened.error());
    apply_machine_blob(app, *context.held_machines, std::move(*opened));
  } else if (kind == sealing::kind_credentials) {
    auto opened = sealing::open_credentials_blob(key, bytes);
    if (!opened.ok()) return warn_unopened(credentials_blob_text, opened.error());
    app::apply_synced_credentials(app, *opened);
  }
}

}  // namespace

Task<void> apply_relay_blob_once(const BlobContext& context, const roster::BlobIn& blob) {
  // The search and the recording happen under one lock, so of two concurrent calls with the same
  // blob only one finds it fresh.
  const bool fresh = context.app->state.with_lock([&](app::RosterState& s) {
    if (std::find(s.applied_blobs.begin(), s.applied_blobs.end(), blob.id) != s.applied_blobs.end()) return false;
    app::remember_applied_blob(s, blob.id);
    return true;
  });
  // Applying waits until the lock is released, since the apply functions work on the app's state
  // themselves and this call may suspend.
  if (fresh) co_await apply_relay_blob(context, blob);
}

// Does not look at the applied ids, so calling it directly applies the blob even if it was seen
// before. Undecodable ciphertext or unusable keys end it quietly, with no log line and no error
// for the caller.
Task<void> apply_relay_blob(const BlobContext& context, const roster::BlobIn& blob) {
  const Result<std::vector<std::uint8_t>> bytes = roster::decode_blob_ciphertext(blob.ciphertext);
  if (!bytes.ok()) co_return;
  const std::optional<app::AccountKey> account_key = app::decode_account_key(context.machine.account_dek);
  if (!account_key) co_return;
  const sealing::AccountKey key(*account_key);
  if (!is_sealed_kind(blob.kind)) {
    apply_envelope(context, blob.kind, key, *bytes);
    co_return;
  }
  // Read only for the sealed kinds, so a machine secret that does not parse does not stop chat,
  // roster, machine or credentials blobs.
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(context.machine.machine_secret);
  if (!machine_keys.ok()) co_return;
  const SealedBlob sealed{blob.id, blob.kind, *bytes};
  co_await apply_sealed_blob(context, *machine_keys, sealed);
}

}  // namespace zelto::sync
