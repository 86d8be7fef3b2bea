// What makes this computer a Device of an identity, kept in the App: the
// keys and Device record derived from the machine record, the files that
// hold identity and machine record, renaming the Device and forgetting the
// identity.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/identity/account_key.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/records/roster/device.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

inline constexpr std::string_view give_device_name_text = "Give the Device a name";
inline constexpr std::string_view no_identity_text = "No identity on this Device";

// ---- The files held (each copies under its lock) ----

// identity.json is held: this is the identity's own Device.
bool holds_identity_file(const app::App& app);
// machine.json is held: this Device belongs to an identity.
bool holds_machine_record(const app::App& app);
std::optional<MachineFile> machine_record(const app::App& app);

// ---- Keys and the Device record ----

// The machine record's account key: its `account_dek` decoded, exactly 32
// bytes; none without a record or when it does not decode.
std::optional<AccountKey> load_account_key(const app::App& app);
// The text decoded as base64url of exactly 32 bytes.
std::optional<AccountKey> decode_account_key(std::string_view text);

// This Device's id; none without a machine record or when its secret does
// not decode.
std::optional<std::string> this_device_id(const app::App& app);

// This Device's record: id and box key from the machine secret, name and
// os from the machine record, model and os_version from this computer's
// description, the installed plugins, updated_at now.
std::optional<roster::Device> this_device(app::App& app);

// ---- Files (each copies under its lock, then writes) ----

// identity.json / machine.json when held; nothing otherwise.
Status save_identity_file(app::App& app);
Status save_machine_file(app::App& app);

// ---- Changing state ----

// Trims the name; "Give the Device a name" when blank, "No identity on this
// Device" without a machine record, or machine.json's write error (the new
// name then stays in memory).
Status rename_device(app::App& app, std::string_view name);

// Returns the App to a Device without identity: cancels running turns and
// sign-ins, resets the records and the roster, empties the store, clears
// the relay setting, token and error, wakes the sync, deletes identity.json,
// machine.json, credentials.json, settings.json and the files folder, then
// announces the running turns, identity.changed and a fresh snapshot. Not
// transactional: a failure leaves the memory reset; calling it again
// completes it.
Status forget_identity(app::App& app);

}  // namespace zelto::identity
