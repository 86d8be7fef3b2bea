// The per-user key that protects secret values at rest: 32 random bytes in
// a file only the user can read, kept outside the data folder so that a
// copied data folder does not carry it. Any process of the same user can
// use it, as with the operating system's own per-user protection.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/secrets/sealed_token.hpp"

namespace zelto::secrets {

inline constexpr std::string_view key_missing_text = "data protection key missing";

// "{config}/zelto/data-protection.key", where {config} is
// `xdg_config_home` when it is an absolute path, else the profile folder
// joined with ".config"; none without either.
std::optional<std::filesystem::path> key_file_path(std::optional<std::string_view> xdg_config_home,
                                                   const std::optional<std::filesystem::path>& profile_folder);

// key_file_path of this process's XDG_CONFIG_HOME and profile folder.
std::optional<std::filesystem::path> this_users_key_file_path();

// Reads the key. A missing file gives key_missing_text; a file that is not
// a regular file (a link included) or not exactly 32 bytes long is an
// error, and is never replaced. A key that others could read is made
// private (0600) with a warning.
Result<ProtectionKey> read_key_file(const std::filesystem::path& path);

// Reads the key, or makes it when the file is missing: the folders are
// created (0700), the key is written to a private temporary and linked to
// its name, so that of two first makers, in any processes, one wins and the
// other takes the winner's key.
Result<ProtectionKey> read_or_make_key_file(const std::filesystem::path& path);

}  // namespace zelto::secrets
