/*
 * Maps a plugin id to its folder and writes or deletes what lies there. Both functions check the
 * id before joining it to a path, because an id such as ".." would otherwise lead outside the
 * plugins folder.
 */
#include "runner/src/plugins/installed/plugin_files.hpp"

#include <system_error>

#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/installed/plugin_names.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/installed/skill_entries.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/folders.hpp"

namespace zelto::installed {

Status write_skill_files(const std::filesystem::path& home, const plugins::Manifest& manifest) {
  if (!is_valid_plugin_id(manifest.id)) return validate_manifest(manifest);
  ZELTO_TRY_STATUS(data_folder::create_folder_all(plugins_folder_path(home) / manifest.id / "skills"));
  const auto entries = plugin_skill_entries(home, manifest.id, manifest.skills);
  // Entry i must belong to skill i, so this relies on plugin_skill_entries keeping the order and
  // length of manifest.skills.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ZELTO_TRY_STATUS(data_folder::write_file_atomically(entries[i].path, manifest.skills[i].content));
  }
  return ok_status();
}

void remove_plugin_folder(const std::filesystem::path& home, std::string_view plugin_id) {
  if (!is_valid_plugin_id(plugin_id)) return;
  std::error_code ignored;
  // With an error code passed in, a file system failure is reported there instead of thrown.
  std::filesystem::remove_all(plugins_folder_path(home) / std::string(plugin_id), ignored);
}

}  // namespace zelto::installed
