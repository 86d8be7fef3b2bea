// Where an installed plugin's skills lie, and how bots are offered them.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/plugins/skill_spec.hpp"

namespace zelto::installed {

// The file names (without ".md") of a plugin's skills, in manifest order:
// slugify_name of each name, "skill" for an empty one, and "-2", "-3", …
// after a slug an earlier skill took, so no skill's file replaces another's.
// Installation writes the files under these names.
std::vector<std::string> skill_file_slugs(std::span<const plugins::SkillSpec> skills);

struct SkillEntry {
  std::string name;
  std::string description;
  std::filesystem::path path;  // {data}/plugins/{id}/skills/{slug}.md

  friend bool operator==(const SkillEntry&, const SkillEntry&) = default;
};

// One entry per skill, in manifest order; none for an id that is not a
// plugin id, since the id becomes a folder name. Whether the files exist is
// not looked at.
std::vector<SkillEntry> plugin_skill_entries(const std::filesystem::path& data_folder, std::string_view plugin_id,
                                             std::span<const plugins::SkillSpec> skills);

}  // namespace zelto::installed
