#include "runner/src/state/secrets/runner_secret_files.hpp"

#include <memory>

#include "agent/src/files/credential_folders.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/data_folder/profile_folder.hpp"
#include "runner/src/state/secrets/key_file.hpp"
#include "base/src/text/secret_scrubbing.hpp"

namespace zelto::secrets {

std::vector<std::filesystem::path> runner_secret_files(const std::filesystem::path& home) {
  std::vector<std::filesystem::path> files = {
      data_folder::identity_json_path(home),
      data_folder::machine_json_path(home),
      data_folder::credentials_json_path(home),
      home / "plugins" / "secrets.json",
      home / "sap" / "secrets.json",
  };
  if (auto key = this_users_key_file_path()) files.push_back(std::move(*key));
  return files;
}

tools::RefusedPlaces runner_refused_places(const std::filesystem::path& home,
                                           const std::filesystem::path& memory_folder) {
  tools::RefusedPlaces places;
  if (auto profile = data_folder::user_profile_folder()) places.credential_places = tools::credential_places(*profile);
  // Whoever writes the Runner's settings chooses the programs it runs, so
  // only the bots' own workspaces are theirs to change.
  places.runner_folder = home;
  places.writable_in_runner_folder = {home / "workspaces"};
  // The bot's memory opens every turn and travels to the user's other
  // Devices, so what a file tool writes there is scrubbed as the memory
  // tools' writes are.
  if (!memory_folder.empty()) {
    places.scrubbed_places = {memory_folder / "MEMORY.md", memory_folder / "memory"};
    places.scrub = [](std::string_view text) { return text::redact_secrets(text); };
  }
  return places;
}

tools::SharedRefusedPaths runner_refused_paths(const std::filesystem::path& home,
                                               const std::filesystem::path& memory_folder) {
  return std::make_shared<const tools::RefusedPaths>(runner_secret_files(home),
                                                     runner_refused_places(home, memory_folder));
}

}  // namespace zelto::secrets
