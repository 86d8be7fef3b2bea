/*
 * Reads and changes the identity state of the App. Ids, keys and the Device record are derived
 * from a copy of the machine record, so the lock on it is released before the key vault or the
 * disk is used. Changes go to memory first, then to disk, and are announced last; an error on the
 * way returns early and leaves the earlier steps in force. Without a machine record the lookups
 * give none and the saves succeed without writing.
 */
#include "runner/src/state/identity/identity_state.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/secrets/known_secrets_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/identity/machine_description.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"

namespace zelto::identity {

namespace {

// Deletes the file when it exists; the system's error otherwise.
Status delete_if_present(const std::filesystem::path& path) {
  // The error_code overload keeps a filesystem error from throwing. A file already gone counts as
  // success, which lets forget_identity be repeated after it stopped halfway.
  std::error_code code;
  std::filesystem::remove(path, code);
  if (code && code != std::errc::no_such_file_or_directory) {
    return fail(Error(code.message()).context("deleting " + path.string()));
  }
  return {};
}

}  // namespace

bool holds_identity_file(const app::App& app) {
  return with_lock(app.identity.file, [](const auto& file) { return file.has_value(); });
}

bool holds_machine_record(const app::App& app) {
  return with_lock(app.identity.machine, [](const auto& record) { return record.has_value(); });
}

std::optional<MachineFile> machine_record(const app::App& app) { return app.identity.machine.copy(); }

std::optional<AccountKey> decode_account_key(std::string_view text) {
  const auto decoded = decode_base64url(text);
  // The size is checked before the copy because the key has room for exactly 32 bytes: text that
  // decodes to 33 would write past its end, and 31 would leave a byte unset.
  if (!decoded.ok() || decoded.bytes.size() != 32) return std::nullopt;
  AccountKey key;
  std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
  return key;
}

std::optional<AccountKey> load_account_key(const app::App& app) {
  const auto machine = identity::machine_record(app);
  if (!machine) return std::nullopt;
  return decode_account_key(machine->account_dek);
}

std::optional<std::string> this_device_id(const app::App& app) {
  const auto machine = identity::machine_record(app);
  if (!machine) return std::nullopt;
  // The vault derives the id from the machine secret, so a secret it cannot decode looks to
  // callers the same as having no record.
  auto id = app.identity.key_vault->device_id(*machine);
  if (!id.ok()) return std::nullopt;
  return std::move(*id);
}

std::optional<roster::Device> this_device(app::App& app) {
  const auto machine = identity::machine_record(app);
  if (!machine) return std::nullopt;
  auto id = app.identity.key_vault->device_id(*machine);
  auto box = app.identity.key_vault->box_public_key(*machine);
  // Both values are needed: a record with an id but no box key is never returned.
  if (!id.ok() || !box.ok()) return std::nullopt;
  const MachineDescription description = this_machine_description();
  roster::Device device;
  device.id = std::move(*id);
  device.name = machine->name;
  device.model = description.model;
  device.os = machine->os;
  device.os_version = description.os_version;
  device.box_pubkey = std::move(*box);
  device.plugins = plugin_host::plugins_service(app).plugin_statuses();
  device.updated_at = unix_whole_seconds(wall_time(app.clock));
  return device;
}

Status save_identity_file(app::App& app) {
  const auto file = app.identity.file.copy();
  // Nothing held is a success, and a file already on disk stays as it is; deleting is left to
  // forget_identity.
  if (!file) return {};
  return identity::write_identity_file(data_folder::identity_json_path(app.home), *file);
}

Status save_machine_file(app::App& app) {
  // The keys held now are known from here on, whether or not the file is
  // written.
  secrets::note_machine_secrets(app);
  const auto record = app.identity.machine.copy();
  if (!record) return {};
  return identity::write_machine_file(data_folder::machine_json_path(app.home), *record);
}

Status rename_device(app::App& app, std::string_view name) {
  const std::string trimmed(text::trim_unicode(name));
  // Checked before the lock is taken, so a name of only white space changes nothing in memory or
  // on disk.
  if (trimmed.empty()) return fail(std::string(give_device_name_text));
  // Presence test and assignment share one locked step, so the record cannot be reset between
  // them. The result carries the missing record out of the lambda, where the error can be
  // returned.
  const bool renamed = app.identity.machine.with_lock([&](std::optional<identity::MachineFile>& record) {
    if (!record) return false;
    record->name = trimmed;
    return true;
  });
  if (!renamed) return fail(std::string(no_identity_text));
  // Runs after the lock above is released, since save_machine_file takes the same lock to copy the
  // record.
  ZELTO_TRY_STATUS(save_machine_file(app));
  roster::RosterEdit edit(app);
  // this_device is evaluated before the `state` lock is taken and reads the name just stored, so
  // the roster gets the new name. When the keys do not derive, the roster's entry is left alone
  // and the save still runs.
  if (auto device = this_device(app)) {
    app.roster.state.with_lock([&](roster::RosterState& s) { roster::upsert_device(s.devices, *device); });
  }
  ZELTO_TRY_STATUS(edit.save());
  // Reached only once both the machine file and the roster are saved, so a rename that failed to
  // save is neither published nor announced.
  relay_link::publish_machine_blob(app);
  roster::announce_roster_changed(app);
  return {};
}

Status forget_identity(app::App& app) {
  // Turns are told to cancel before the state they work on is reset. Their entries stay in the map
  // here; this loop does not remove them or wait for them to end.
  app.jobs.running_turns.with_lock([](std::map<std::string, jobs::RunningTurn>& turns) {
    for (auto& [job_id, turn] : turns) turn.cancel.cancel();
  });
  sign_ins::cancel_provider_sign_in(app);
  sign_ins::cancel_plugin_sign_in(app, std::nullopt);
  app.jobs.chat_turn_marks.with_lock([](auto& marks) { marks.clear(); });
  // Each reset takes and releases its own lock, so no two of these locks are held together.
  // Another thread can therefore see some parts already empty and others not yet.
  app.identity.file.with_lock([](auto& file) { file.reset(); });
  app.identity.machine.with_lock([](auto& record) { record.reset(); });
  app.credentials.record.with_lock([](credentials::Credentials& c) { c = credentials::Credentials{}; });
  app.roster.state.with_lock([](roster::RosterState& s) { s = roster::RosterState{}; });

  // From here on a step can fail and return. The records in memory are already empty by then,
  // while the files below may still be on disk.
  ZELTO_TRY_STATUS(store::clear_local_store(app.store));
  relay_link::drop_passing_blobs(app);
  // Only the relay address is cleared in memory; the other settings keep their values there even
  // though settings.json is deleted below.
  app.roster.settings.with_lock([](roster::Settings& s) { s.relay_url.reset(); });
  relay_link::relay_client(app).forget_token();
  app.relay_link.error.with_lock([](auto& error) { error.reset(); });
  app.relay_link.incoming_store_error.with_lock([](auto& error) { error.reset(); });
  app.sync_wake.notify_waiters();

  // Deleted in this order, stopping at the first failure: if credentials.json cannot be deleted,
  // identity.json and machine.json are gone and settings.json remains.
  for (const auto& path : {data_folder::identity_json_path(app.home), data_folder::machine_json_path(app.home),
                           data_folder::credentials_json_path(app.home), data_folder::settings_json_path(app.home)}) {
    ZELTO_TRY_STATUS(delete_if_present(path));
  }
  const auto files = data_folder::files_folder_path(app.home);
  std::error_code code;
  if (std::filesystem::exists(files, code)) {
    std::filesystem::remove_all(files, code);
    if (code) return fail(Error(code.message()).context("deleting " + files.string()));
  }

  // Sent after the resets and deletions have succeeded, so the snapshot is built from the emptied
  // state. A call that fails earlier sends none of the three.
  roster::runner_views(app).broadcast_running_turns(app);
  roster::broadcast_event(app, roster::IdentityChangedEvent{chat::IdentityChangedData{false}});
  roster::broadcast_event(app, roster::SnapshotEvent{roster::status_snapshot(app)});
  return {};
}

}  // namespace zelto::identity
