// The places in a user's home folder where other programs keep login
// credentials: SSH and GPG keys, cloud and registry logins, stored git and
// netrc passwords, the desktop's keyrings. Neither a bot's shell commands
// nor its file tools reach them without the user: this one list is what the
// file tools refuse, what local review's checks refuse to name, what the
// confinement hides (also when a place appears only while a command runs)
// and what docs/security.md names.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zelto::tools {

// Relative to the home folder; a folder covers everything inside it.
inline constexpr std::array<std::string_view, 16> credential_places_in_home = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".config/gcloud",
    ".config/gh",
    ".docker",
    ".kube",
    ".password-store",
    ".netrc",
    ".git-credentials",
    ".pgpass",
    ".npmrc",
    ".pypirc",
    ".cargo/credentials.toml",
    ".local/share/keyrings",
};

// The places above under `home`, as written (not resolved); none without a
// home folder.
inline std::vector<std::filesystem::path> credential_places(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> places;
  if (home.empty()) return places;
  places.reserve(credential_places_in_home.size());
  for (std::string_view place : credential_places_in_home) places.push_back(home / place);
  return places;
}

}  // namespace zelto::tools
