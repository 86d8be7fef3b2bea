// machine.json: this machine's own secret, the identity's public keys, the
// account key and this Device's description. Every Device of an identity
// holds one. Key texts are decoded only where they are used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"

namespace zelto::identity {

struct MachineFile {
  // The 32-byte machine secret as base64url text.
  std::string machine_secret;
  // The identity's Ed25519 public key text; its short fingerprint is the
  // identity id. Empty on a Device that has not joined an identity.
  std::string identity_pubkey;
  // The identity's X25519 content-box public key text.
  std::string content_pubkey;
  // The 32-byte account key as base64url text; any other text means this
  // machine holds no account key.
  std::string account_dek;
  std::string name;
  std::string os;
  std::string os_version;
  std::string model;
  // Registered at the relay (restore, attestation or pairing).
  bool registered = false;
  // The relay recorded with this machine when the file was made.
  std::optional<std::string> relay_url;
  // When the file was made: whole seconds since the Unix epoch.
  std::int64_t created_at = 0;

  friend bool operator==(const MachineFile&, const MachineFile&) = default;
};

}  // namespace zelto::identity

namespace zelto::json {
// Written with every key; `registered` reads missing as false, `relay_url`
// missing or null as none.
template <>
inline constexpr auto fields<identity::MachineFile> = record("MachineFile",
    field("machine_secret", &identity::MachineFile::machine_secret),
    field("identity_pubkey", &identity::MachineFile::identity_pubkey),
    field("content_pubkey", &identity::MachineFile::content_pubkey),
    field("account_dek", &identity::MachineFile::account_dek),
    field("name", &identity::MachineFile::name),
    field("os", &identity::MachineFile::os),
    field("os_version", &identity::MachineFile::os_version),
    field("model", &identity::MachineFile::model),
    field("registered", &identity::MachineFile::registered, defaulted),
    field("relay_url", &identity::MachineFile::relay_url, null_when_absent),
    field("created_at", &identity::MachineFile::created_at));
}  // namespace zelto::json

namespace zelto::identity {

// Pretty, two spaces per level, keys in table order, no final line break.
std::string machine_file_json(const MachineFile& file);

// One object (white space around it allowed, nothing else); unknown keys
// skipped, a key twice, a missing required key or a wrong type refused.
Result<MachineFile> read_machine_file_json(std::string_view text);

data_folder::CheckedFile<MachineFile> read_machine_file(const std::filesystem::path& path);

// Replaces the file atomically (private to the user); the write's error.
Status write_machine_file(const std::filesystem::path& path, const MachineFile& file);

}  // namespace zelto::identity
