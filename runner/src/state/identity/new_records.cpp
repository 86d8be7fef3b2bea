/*
 * Assembles the records of a new identity or a newly joined machine from keys the caller already
 * holds. It only fills in the structs: nothing is written to disk or stored in the App, which is
 * left to the caller. Times come from the clock passed in.
 */
#include "runner/src/state/identity/new_records.hpp"

#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/identity/machine_description.hpp"

namespace zelto::identity {

IdentityFile new_identity_file(const keys::IdentityKeys& identity, const Clock& clock) {
  return IdentityFile{identity.secret_text(), unix_whole_seconds(wall_time(clock))};
}

MachineFile new_machine_file(std::string identity_pubkey, std::string content_pubkey, const keys::MachineKeys& machine,
                             std::span<const std::uint8_t, keys::key_size> account_key, bool registered,
                             std::optional<std::string> relay_url, std::optional<std::string> device_name,
                             const Clock& clock) {
  // This is a copy of the process's description, so moving its texts out below leaves the shared
  // one intact.
  identity::MachineDescription description = identity::this_machine_description();
  MachineFile file;
  file.machine_secret = machine.secret_text();
  file.identity_pubkey = std::move(identity_pubkey);
  file.content_pubkey = std::move(content_pubkey);
  file.account_dek = encode_base64url(account_key);
  // Trimming serves only as a test: "  " falls back to the computer's name, while " Studio " is
  // kept with its spaces.
  const bool named = device_name && !text::trim_unicode(*device_name).empty();
  file.name = named ? std::move(*device_name) : std::move(description.name);
  file.os = std::move(description.os);
  file.os_version = std::move(description.os_version);
  file.model = std::move(description.model);
  file.registered = registered;
  file.relay_url = std::move(relay_url);
  file.created_at = unix_whole_seconds(wall_time(clock));
  return file;
}

}  // namespace zelto::identity
