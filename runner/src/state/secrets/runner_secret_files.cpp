#include "runner/src/state/secrets/runner_secret_files.hpp"

#include <memory>

#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/secrets/key_file.hpp"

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

tools::SharedRefusedPaths runner_refused_paths(const std::filesystem::path& home) {
  return std::make_shared<const tools::RefusedPaths>(runner_secret_files(home));
}

}  // namespace zelto::secrets
