// What makes this computer a Device of an identity, kept in the App: the
// keys and Device record derived from the machine record, the files that
// hold identity, machine record and credentials, the publication of the
// machine and credentials blobs, credentials that other Devices send,
// renaming the Device and forgetting the identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/app/account_key.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/credentials/credentials.hpp"
#include "runner/src/records/device.hpp"
#include "runner/src/records/live_turn.hpp"

namespace zelto::app {

inline constexpr std::string_view give_device_name_text = "Give the Device a name";
inline constexpr std::string_view no_identity_text = "No identity on this Device";
inline constexpr std::string_view encrypting_machine_blob_text = "encrypting machine blob";
inline constexpr std::string_view encrypting_credentials_text = "encrypting credentials";

// ---- Keys and the Device record ----

// The machine record's account key: its `account_dek` decoded, exactly 32
// bytes; none without a record or when it does not decode.
std::optional<AccountKey> load_account_key(const App& app);
// The text decoded as base64url of exactly 32 bytes.
std::optional<AccountKey> decode_account_key(std::string_view text);

// This Device's id; none without a machine record or when its secret does
// not decode.
std::optional<std::string> this_device_id(const App& app);

// This Device's record: id and box key from the machine secret, name and
// os from the machine record, model and os_version from this computer's
// description, the installed plugins, updated_at now.
std::optional<roster::Device> this_device(App& app);

// The turns running here, sorted by job id.
std::vector<roster::LiveTurn> live_turns_for_blob(App& app);

// The machine blob's fingerprint: base64url (no padding) of the SHA-256 of
// id|name|model|os|os_version|{plugins JSON}|{turns JSON}.
std::string machine_blob_fingerprint(const roster::Device& device, const std::vector<roster::LiveTurn>& turns);

// ---- Files (each copies under its lock, then writes) ----

// identity.json / machine.json when held; nothing otherwise.
Status save_identity_file(App& app);
Status save_machine_file(App& app);
Status save_credentials_file(App& app);

// ---- Publishing through the outbox ----

// Puts this Device into the roster and queues its machine blob in the slot
// "machine-{id}" unless the fingerprint is the last one published. Nothing
// without a joined identity, an account key or a Device id.
void publish_machine_blob(App& app);

// Seals the credentials for the identity's Devices and queues them in the
// slot "credentials"; marks them uploaded.
void publish_credentials(App& app);

// Publishes the credentials once per identity, when a provider was ever
// connected.
void upload_credentials_if_needed(App& app);

// Merges credentials from another Device: when it brought something, saves
// and announces; when this Device holds something newer, republishes.
void apply_synced_credentials(App& app, const credentials::Credentials& incoming);

// ---- The update_credentials family ----
// Each changes one provider, stamps its change time, writes credentials.json
// (whose error is returned: the change stays in memory and nothing is
// published or announced), publishes the credentials and sends
// roster.changed.

Status store_grok_sign_in(App& app, credentials::GrokTokens tokens);
Status store_chatgpt_sign_in(App& app, credentials::ChatGptTokens tokens);
Status store_refreshed_grok_tokens(App& app, credentials::GrokTokens tokens);
Status store_refreshed_chatgpt_tokens(App& app, credentials::ChatGptTokens tokens);
// provider_id is "deepseek", "anthropic", "opencode" or "opencode-go".
Status store_api_key_credential(App& app, std::string_view provider_id, credentials::ApiKeyCredential credential);
// Saves a custom provider under its id, replacing one with that id.
Status update_credentials(App& app, std::string_view provider_id, credentials::CustomProvider provider);
Status remove_custom_provider(App& app, std::string_view provider_id);
// Clears a built-in provider's key or sign-in ("Unknown provider {id}" for
// any other id). The Grok tokens it cleared, if any, are handed out for
// their revocation, also when saving the file fails.
Status forget_builtin_provider(App& app, std::string_view provider_id,
                               std::optional<credentials::GrokTokens>* dropped_grok_tokens = nullptr);

// ---- Changing state ----

// Trims the name; "Give the Device a name" when blank, "No identity on this
// Device" without a machine record, or machine.json's write error (the new
// name then stays in memory).
Status rename_device(App& app, std::string_view name);

// Returns the App to a Device without identity: cancels running turns and
// sign-ins, resets the records and the roster, empties the store, clears
// the relay setting, token and error, wakes the sync, deletes identity.json,
// machine.json, credentials.json, settings.json and the files folder, then
// announces the running turns, identity.changed and a fresh snapshot. Not
// transactional: a failure leaves the memory reset; calling it again
// completes it.
Status forget_identity(App& app);

}  // namespace zelto::app
