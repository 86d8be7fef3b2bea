// identity.json: the identity's master secret, held only by a Device that
// created the identity or restored it from its backup phrase. The secret's
// text is decoded only where a key set is derived from it, never on reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"

namespace zelto::identity {

struct IdentityFile {
  // The 32-byte master secret as base64url text.
  std::string master_secret;
  // When the identity was set up here: whole seconds since the Unix epoch.
  std::int64_t created_at = 0;

  friend bool operator==(const IdentityFile&, const IdentityFile&) = default;
};

}  // namespace zelto::identity

namespace zelto::json {
template <>
inline constexpr auto fields<identity::IdentityFile> = record("IdentityFile",
    field("master_secret", &identity::IdentityFile::master_secret),
    field("created_at", &identity::IdentityFile::created_at));
}  // namespace zelto::json

namespace zelto::identity {

// Pretty, two spaces per level, keys in table order, no final line break.
std::string identity_file_json(const IdentityFile& file);

// One object (white space around it allowed, nothing else); unknown keys
// skipped, a key twice, a missing key or a wrong type refused.
Result<IdentityFile> read_identity_file_json(std::string_view text);

// The file's record, or why there is none.
data_folder::CheckedFile<IdentityFile> read_identity_file(const std::filesystem::path& path);

// Replaces the file atomically (private to the user); the write's error.
Status write_identity_file(const std::filesystem::path& path, const IdentityFile& file);

}  // namespace zelto::identity
