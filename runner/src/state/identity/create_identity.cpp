/*
 * Sets up a new identity in the App, on disk and towards the relay. Keys and both records are made
 * first, then placed in the App and saved, and only then are the roster and store emptied and this
 * Device entered. Up to the sealing of the account key, a failure is undone through one helper;
 * after that the steps only queue, publish and announce, and the phrase is returned.
 */
#include "runner/src/state/identity/create_identity.hpp"

#include "base/src/json/scalar_text.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/enter_identity.hpp"
#include "runner/src/state/identity/new_records.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::identity {
namespace {

// Undoes a creation that failed after its records went into the App.
struct Attempt {
  // Each flag is set only after its save succeeded, so undo leaves alone a file whose save failed.
  app::App& app;
  bool identity_written = false;
  bool machine_written = false;

  Failure undo(Error error) {
    app.identity.file.with_lock([](auto& record) { record.reset(); });
    app.identity.machine.with_lock([](auto& record) { record.reset(); });
    // Errors from the removals are dropped, so the caller gets the error that stopped the
    // creation.
    std::error_code ignored;
    if (machine_written) std::filesystem::remove(data_folder::machine_json_path(app.home), ignored);
    if (identity_written) std::filesystem::remove(data_folder::identity_json_path(app.home), ignored);
    return fail(std::move(error));
  }
};

}  // namespace

std::string identity_exists_text(const std::filesystem::path& home) {
  std::string text = "This Device already has an identity. Remove ";
  json::append_repaired_utf8(text, home.native());
  text += " first.";
  return text;
}

Result<std::vector<std::string>> create_identity(app::App& app, std::optional<std::string> device_name,
                                                 const AddBot& add_bot) {
  // This must come before anything is generated or stored, since the steps below overwrite both
  // records and undo clears them without restoring earlier ones.
  if (identity::holds_machine_record(app)) return fail(identity_exists_text(app.home));
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::MachineKeys machine = keys::generate_machine_keys();
  const keys::SecretKey account = keys::random_secret();
  const std::string content_pubkey = identity.box_public_key_text();
  MachineFile machine_file =
      new_machine_file(identity.signing_public_key_text(), content_pubkey, machine, account.bytes(), false,
                       relay_link::relay_url(app), std::move(device_name), app.clock);
  IdentityFile identity_file = new_identity_file(identity, app.clock);

  // The save functions take only the App, so the records have to be in it before either file can
  // be written.
  app.identity.file.with_lock([&](auto& record) { record = std::move(identity_file); });
  app.identity.machine.with_lock([&](auto& record) { record = std::move(machine_file); });
  // From here until the key is sealed, each failure has to return through undo, or the App would
  // keep the records of an identity that was not completed.
  Attempt attempt{app};
  if (Status saved = identity::save_identity_file(app); !saved.ok()) return attempt.undo(saved.error());
  attempt.identity_written = true;
  if (Status saved = identity::save_machine_file(app); !saved.ok()) return attempt.undo(saved.error());
  attempt.machine_written = true;
  // Emptying comes after both saves, so a failed save leaves the roster and store as they were;
  // undo does not bring their contents back.
  if (Status emptied = empty_roster_and_store(app); !emptied.ok()) return attempt.undo(emptied.error());
  if (Status entered = enter_this_device(app); !entered.ok()) return attempt.undo(entered.error());

  // vouched carries the account key in the clear, so it is kept only for the sealing call.
  std::vector<std::uint8_t> vouched = signed_account_key(identity, account.bytes());
  auto sealed = app.identity.sealer->seal_box(content_pubkey, keys::bytes_text(vouched));
  // The wipe stands before the check of sealed, so the bytes are cleared when sealing fails as
  // well.
  keys::wipe_bytes(vouched);
  if (!sealed.ok()) return attempt.undo(sealed.error());
  // A store failure is logged there; the sync attests and uploads later.
  (void)relay_link::queue_envelope(app, std::string(sealing::kind_key), std::nullopt, std::move(*sealed));
  // Nothing from the queueing onwards goes through undo: the identity stands even if the envelope
  // could not be queued, which is why that result is discarded.
  relay_link::publish_machine_blob(app);
  create_lead_bot(app, add_bot);
  announce_identity(app);
  return keys::format_backup_phrase(identity.secret());
}

}  // namespace zelto::identity
