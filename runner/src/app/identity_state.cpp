/*
 * Keeps the identity, machine record and credentials in step between the App's memory, the data
 * folder and the identity's other Devices. A credentials change is made under its lock, written to
 * the file from a copy, then sealed with the account key, queued for the relay and announced. The
 * machine record is the root of it: without one there is no account key, no Device record and
 * nothing to publish. Locks are released before files are written or blobs queued.
 */
#include "runner/src/app/identity_state.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/sha256.hpp"
#include "base/src/base/time.hpp"
#include "base/src/json/record.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/app/machine_description.hpp"
#include "runner/src/app/relay_queue.hpp"
#include "runner/src/app/roster_changes.hpp"
#include "runner/src/app/roster_helpers.hpp"
#include "runner/src/app/status_snapshot.hpp"
#include "runner/src/credentials/credentials_file.hpp"
#include "runner/src/credentials/credentials_merge.hpp"
#include "runner/src/data_folder/finite_json.hpp"
#include "runner/src/data_folder/paths.hpp"
#include "runner/src/records/machine_blob.hpp"

namespace zelto::app {

namespace {

// The JSON text of a part of the fingerprint; "" when it cannot be made.
template <class T>
std::string fingerprint_part(const T& value) {
  // A part that fails counts as empty, so a fingerprint can still be made.
  return data_folder::finite_json(value).value_or(std::string());
}

// The shared shape of the credentials operations: change and stamp under
// the lock, write the file, publish, announce.
template <class Change>
Status change_credentials(App& app, std::string_view provider_id, Change&& change) {
  // Value and change time are set in one locked step, so a merge or a copy for publishing never
  // sees the new value with the old time.
  app.credentials.with_lock([&](credentials::Credentials& c) {
    change(c);
    credentials::stamp_provider_changed(c, provider_id, app.clock);
  });
  ZELTO_TRY_STATUS(save_credentials_file(app));
  publish_credentials(app);
  broadcast_event(app, roster_changed_event(app));
  return {};
}

// Deletes the file when it exists; the system's error otherwise.
Status delete_if_present(const std::filesystem::path& path) {
  std::error_code code;
  std::filesystem::remove(path, code);
  // A file that is already gone counts as deleted, which lets forget_identity be called again
  // after stopping halfway.
  if (code && code != std::errc::no_such_file_or_directory) {
    return fail(Error(code.message()).context("deleting " + path.string()));
  }
  return {};
}

}  // namespace

std::optional<AccountKey> decode_account_key(std::string_view text) {
  const auto decoded = decode_base64url(text);
  // The size must be checked before the copy, since std::copy does not look at the room in the
  // fixed-size key. 32 bytes are 43 base64url characters without padding.
  if (!decoded.ok() || decoded.bytes.size() != 32) return std::nullopt;
  AccountKey key;
  std::copy(decoded.bytes.begin(), decoded.bytes.end(), key.begin());
  return key;
}

std::optional<AccountKey> load_account_key(const App& app) {
  const auto machine = app.machine_record();
  if (!machine) return std::nullopt;
  return decode_account_key(machine->account_dek);
}

// A key vault error looks the same to the caller as a missing machine record.
std::optional<std::string> this_device_id(const App& app) {
  const auto machine = app.machine_record();
  if (!machine) return std::nullopt;
  auto id = app.key_vault->device_id(*machine);
  if (!id.ok()) return std::nullopt;
  return std::move(*id);
}

std::optional<roster::Device> this_device(App& app) {
  const auto machine = app.machine_record();
  if (!machine) return std::nullopt;
  auto id = app.key_vault->device_id(*machine);
  auto box = app.key_vault->box_public_key(*machine);
  // Both the id and the box key are needed; a record with only one of them is never returned.
  if (!id.ok() || !box.ok()) return std::nullopt;
  const MachineDescription description = this_machine_description();
  roster::Device device;
  device.id = std::move(*id);
  device.name = machine->name;
  device.model = description.model;
  device.os = machine->os;
  device.os_version = description.os_version;
  device.box_pubkey = std::move(*box);
  device.plugins = app.plugins->plugin_statuses();
  device.updated_at = unix_whole_seconds(wall_time(app.clock));
  return device;
}

std::vector<roster::LiveTurn> live_turns_for_blob(App& app) {
  std::vector<roster::LiveTurn> turns = app.running_turns.with_lock([](const std::map<std::string, RunningTurn>& running) {
    std::vector<roster::LiveTurn> list;
    list.reserve(running.size());
    for (const auto& [job_id, turn] : running) {
      list.push_back(roster::LiveTurn{job_id, turn.chat_id, turn.bot_id, turn.routine_id, turn.activity});
    }
    return list;
  });
  // The order matters because the fingerprint hashes this list's text: the same turns in another
  // order would look like a change and be queued again.
  std::sort(turns.begin(), turns.end(),
            [](const roster::LiveTurn& a, const roster::LiveTurn& b) { return a.job_id < b.job_id; });
  return turns;
}

// Decides whether the machine blob is worth sending again. Renaming "Desk" to "Office" turns
// d1|Desk|... into d1|Office|..., so the hash differs and the blob is queued. `updated_at` is left
// out, or each new second would look like a change. A new Device field must be added to this text
// if a change in it alone should be published.
std::string machine_blob_fingerprint(const roster::Device& device, const std::vector<roster::LiveTurn>& turns) {
  const std::string text = device.id + "|" + device.name + "|" + device.model + "|" + device.os + "|" +
                           device.os_version + "|" + fingerprint_part(device.plugins) + "|" + fingerprint_part(turns);
  return encode_base64url(sha256(text));
}

Status save_identity_file(App& app) {
  const auto file = app.identity.copy();
  // Holding nothing is a success and leaves any file on disk in place; forget_identity deletes the
  // files itself.
  if (!file) return {};
  return identity::write_identity_file(data_folder::identity_json_path(app.home), *file);
}

Status save_machine_file(App& app) {
  const auto record = app.machine.copy();
  if (!record) return {};
  return identity::write_machine_file(data_folder::machine_json_path(app.home), *record);
}

Status save_credentials_file(App& app) {
  const credentials::Credentials copy = app.credentials.copy();
  return credentials::store_credentials(app.home, copy);
}

void publish_machine_blob(App& app) {
  // A machine record without an identity key stops here, before the roster is touched. A missing
  // record passes this test and stops at the account key below.
  if (const auto machine = app.machine_record(); machine && machine->identity_pubkey.empty()) return;
  const auto key = load_account_key(app);
  auto device = this_device(app);
  if (!key || !device) return;
  roster::MachineBlob blob{std::move(*device), live_turns_for_blob(app)};
  const std::string fingerprint = machine_blob_fingerprint(blob.device, blob.turns);
  // The roster entry is refreshed even when nothing is queued, so its `updated_at` moves on.
  // Comparing and setting the hash under one lock means that of two callers with the same
  // fingerprint only one goes on to queue a blob.
  const bool unchanged = app.state.with_lock([&](RosterState& s) {
    upsert_device(s.devices, blob.device);
    if (s.machine_blob_hash == fingerprint) return true;
    s.machine_blob_hash = fingerprint;
    return false;
  });
  if (unchanged) return;
  // A serializing error is carried over into `sealed`, so the one check below logs either failure.
  auto text = data_folder::finite_json(blob);
  auto sealed = text.ok() ? app.sealer->seal_envelope(*key, "machine", *text)
                          : Result<std::vector<std::uint8_t>>(fail(std::move(text).error()));
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_machine_blob_text, {{"error", sealed.error()}});
    return;
  }
  queue_identity_blob(app, "machine", "machine-" + blob.device.id, std::nullopt, std::move(*sealed));
}

void publish_credentials(App& app) {
  const auto key = load_account_key(app);
  if (!key) return;
  const credentials::Credentials copy = app.credentials.copy();
  auto text = credentials::serialize_credentials(copy);
  auto sealed = text.ok() ? app.sealer->seal_envelope(*key, "credentials", *text)
                          : Result<std::vector<std::uint8_t>>(fail(std::move(text).error()));
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_credentials_text, {{"error", sealed.error()}});
    return;
  }
  // Set only once sealing has worked, so after a failure upload_credentials_if_needed still tries
  // again. forget_identity resets it with the rest of the roster state, and the next identity then
  // gets its own upload.
  app.state.with_lock([](RosterState& s) { s.credentials_uploaded = true; });
  queue_identity_blob(app, "credentials", std::string("credentials"), std::nullopt, std::move(*sealed));
}

void upload_credentials_if_needed(App& app) {
  if (app.state.with_lock([](const RosterState& s) { return s.credentials_uploaded; })) return;
  // Looks at change times, not at the credentials themselves. Removals are stamped too, so a
  // provider that was connected and then forgotten still causes an upload.
  const bool ever_connected =
      app.credentials.with_lock([](const credentials::Credentials& c) { return !c.changed_at.empty(); });
  if (ever_connected) publish_credentials(app);
}

// The two outcomes are independent and can both occur. If the other Device has the newer ChatGPT
// sign-in and this one the newer Grok sign-in, the first is adopted, saved and announced, and then
// the merged set is published. With neither, nothing is written or sent.
void apply_synced_credentials(App& app, const credentials::Credentials& incoming) {
  const credentials::MergeOutcome outcome = app.credentials.with_lock(
      [&](credentials::Credentials& local) { return credentials::merge_credentials_by_changed_at(local, incoming); });
  if (!outcome.adopted.empty()) {
    // A failed save is only logged: the merged credentials stay in use in memory, and the event
    // and any republishing still follow.
    if (Status saved = save_credentials_file(app); !saved.ok()) {
      log::error("zelto::app", credentials::saving_credentials_text, {{"error", saved.error()}});
    }
    broadcast_event(app, roster_changed_event(app));
  }
  if (outcome.local_newer) publish_credentials(app);
}

Status store_grok_sign_in(App& app, credentials::GrokTokens tokens) {
  return change_credentials(app, "grok", [&](credentials::Credentials& c) { c.grok = std::move(tokens); });
}

Status store_chatgpt_sign_in(App& app, credentials::ChatGptTokens tokens) {
  return change_credentials(app, "chatgpt", [&](credentials::Credentials& c) { c.chatgpt = std::move(tokens); });
}

// Refreshed tokens count as a change like a new sign-in, so they are stamped and published, and
// the other Devices receive them.
Status store_refreshed_grok_tokens(App& app, credentials::GrokTokens tokens) {
  return store_grok_sign_in(app, std::move(tokens));
}

Status store_refreshed_chatgpt_tokens(App& app, credentials::ChatGptTokens tokens) {
  return store_chatgpt_sign_in(app, std::move(tokens));
}

Status store_api_key_credential(App& app, std::string_view provider_id, credentials::ApiKeyCredential credential) {
  // Tests the id on an empty Credentials before anything is locked or stamped. The lambda below
  // dereferences the same lookup unchecked, so whether a field is found must depend on the id
  // alone.
  if (credentials::api_key_field(credentials::Credentials{}, provider_id) == nullptr) {
    return fail("No API key is kept for " + std::string(provider_id));
  }
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    *credentials::api_key_field(c, provider_id) = std::move(credential);
  });
}

Status update_credentials(App& app, std::string_view provider_id, credentials::CustomProvider provider) {
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    c.custom.insert_or_assign(std::string(provider_id), std::move(provider));
  });
}

// An id that is not held erases nothing, but the change is still stamped, saved and published.
Status remove_custom_provider(App& app, std::string_view provider_id) {
  return change_credentials(app, provider_id,
                            [&](credentials::Credentials& c) { c.custom.erase(std::string(provider_id)); });
}

Status forget_builtin_provider(App& app, std::string_view provider_id,
                               std::optional<credentials::GrokTokens>* dropped_grok_tokens) {
  // These two keep sign-in tokens rather than an API key, so they are let past the key field test
  // that turns away unknown ids.
  const bool sign_in = provider_id == "grok" || provider_id == "chatgpt";
  if (!sign_in && credentials::api_key_field(credentials::Credentials{}, provider_id) == nullptr) {
    return fail("Unknown provider " + std::string(provider_id));
  }
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    if (provider_id == "grok") {
      // Handed out under the lock, before the save that may fail. Moving from an optional does not
      // empty it, so the reset below is still needed.
      if (dropped_grok_tokens != nullptr) *dropped_grok_tokens = std::move(c.grok);
      c.grok.reset();
    } else if (provider_id == "chatgpt") {
      c.chatgpt.reset();
    } else {
      credentials::api_key_field(c, provider_id)->reset();
    }
  });
}

Status rename_device(App& app, std::string_view name) {
  // Trimmed before the test, so "  Desk " is stored as "Desk" and a name of spaces alone is
  // refused.
  const std::string trimmed(text::trim_unicode(name));
  if (trimmed.empty()) return fail(std::string(give_device_name_text));
  const bool renamed = app.machine.with_lock([&](std::optional<identity::MachineFile>& record) {
    if (!record) return false;
    record->name = trimmed;
    return true;
  });
  if (!renamed) return fail(std::string(no_identity_text));
  ZELTO_TRY_STATUS(save_machine_file(app));
  // Updates the roster here as well, because publish_machine_blob returns before doing so when no
  // identity is joined or the account key does not decode. It must precede the state save below,
  // so that the new name is in what gets saved.
  if (auto device = this_device(app)) {
    app.state.with_lock([&](RosterState& s) { upsert_device(s.devices, *device); });
  }
  save_state_unless_muted(app);
  publish_machine_blob(app);
  broadcast_event(app, roster_changed_event(app));
  return {};
}

Status forget_identity(App& app) {
  app.running_turns.with_lock([](std::map<std::string, RunningTurn>& turns) {
    // This only signals the turns; their entries stay in the map.
    for (auto& [job_id, turn] : turns) turn.cancel.cancel();
  });
  app.cancel_provider_sign_in();
  app.cancel_plugin_sign_in(std::nullopt);
  app.chat_turn_marks.with_lock([](auto& marks) { marks.clear(); });
  app.identity.with_lock([](auto& file) { file.reset(); });
  // Once the machine record is gone load_account_key gives none, so a publish that starts after
  // this point sends nothing.
  app.machine.with_lock([](auto& record) { record.reset(); });
  app.credentials.with_lock([](credentials::Credentials& c) { c = credentials::Credentials{}; });
  // Also clears the last blob fingerprint and the uploaded mark, so a later identity publishes
  // both blobs from scratch.
  app.state.with_lock([](RosterState& s) { s = RosterState{}; });

  ZELTO_TRY_STATUS(store::clear_local_store(app.store));
  app.settings.with_lock([](roster::Settings& s) { s.relay_url.reset(); });
  app.relay->forget_token();
  app.relay_error.with_lock([](auto& error) { error.reset(); });
  // Woken after the resets, so the sync finds the records already empty.
  app.sync_wake.notify_waiters();

  for (const auto& path : {data_folder::identity_json_path(app.home), data_folder::machine_json_path(app.home),
                           data_folder::credentials_json_path(app.home), data_folder::settings_json_path(app.home)}) {
    // The first failure ends the call with the later files still on disk. A repeated call passes
    // over the ones already deleted and goes on from there.
    ZELTO_TRY_STATUS(delete_if_present(path));
  }
  const auto files = data_folder::files_folder_path(app.home);
  std::error_code code;
  if (std::filesystem::exists(files, code)) {
    std::filesystem::remove_all(files, code);
    if (code) return fail(Error(code.message()).context("deleting " + files.string()));
  }

  // Announced last, so clients hear of the change only after the files are gone, and the snapshot
  // is built from the emptied state.
  app.views->broadcast_running_turns(app);
  broadcast_event(app, roster::IdentityChangedEvent{chat::IdentityChangedData{false}});
  broadcast_event(app, roster::SnapshotEvent{status_snapshot(app)});
  return {};
}

}  // namespace zelto::app
