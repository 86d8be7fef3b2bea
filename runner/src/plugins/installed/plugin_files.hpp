// An installed plugin's folder, plugins/{id}: its skills as markdown files
// under skills/. The id is checked again here because it becomes a path.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::installed {

// plugins/{id}/skills created (0700), then each skill's content written as
// it is to the file plugin_skill_entries names, replacing one of that
// name; files of skills no longer listed stay. The first failure is
// returned and later skills are not written. An id that is not a plugin id
// writes nothing.
Status write_skill_files(const std::filesystem::path& home, const plugins::Manifest& manifest);

// Removes plugins/{id} with everything inside; a failure, or an id that is
// not a plugin id, does nothing.
void remove_plugin_folder(const std::filesystem::path& home, std::string_view plugin_id);

}  // namespace zelto::installed
