/*
 * Builds a DataProtector whose key file is found through the given environment's variables, where
 * this_users_key_file_path reads XDG_CONFIG_HOME from the process. An unset or empty HOME falls
 * back to user_profile_folder.
 */
#include "runner/src/state/secrets/user_data_protector.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "runner/src/state/data_folder/profile_folder.hpp"
#include "runner/src/state/secrets/key_file.hpp"

namespace zelto::secrets {

secrets::DataProtector user_data_protector(const app::AppEnvironment& environment) {
  const std::optional<std::string> config = environment.variable("XDG_CONFIG_HOME");
  std::optional<std::filesystem::path> profile;
  if (auto home = environment.variable("HOME"); home && !home->empty()) {
    profile = std::filesystem::path(*home);
  } else {
    profile = data_folder::user_profile_folder();
  }
  // The view points into `config`, which outlives the call.
  return secrets::DataProtector(
      secrets::key_file_path(config ? std::optional<std::string_view>(*config) : std::nullopt, profile));
}

}  // namespace zelto::secrets
