/*
 * Gives each skill of a plugin a file name of its own and builds the list of skills with their
 * paths. Both the names and the entries follow the order of the given skills, and the same skills
 * give the same names each time, which lets paths be worked out without looking at the disk.
 */
#include "runner/src/plugins/installed/skill_entries.hpp"

#include <set>

#include "runner/src/plugins/installed/plugin_names.hpp"

namespace zelto::installed {
namespace {

constexpr std::string_view slug_of_a_nameless_skill = "skill";

}  // namespace

std::vector<std::string> skill_file_slugs(std::span<const plugins::SkillSpec> skills) {
  std::vector<std::string> slugs;
  std::set<std::string, std::less<>> taken;
  for (const plugins::SkillSpec& skill : skills) {
    std::string base = slugify_name(skill.name);
    if (base.empty()) base = slug_of_a_nameless_skill;
    std::string slug = base;
    // Tests against every slug given so far, including numbered ones: bases "a", "a" and "a-2"
    // become "a", "a-2" and "a-2-2".
    for (int n = 2; taken.contains(slug); ++n) slug = base + "-" + std::to_string(n);
    taken.insert(slug);
    slugs.push_back(std::move(slug));
  }
  return slugs;
}

std::vector<SkillEntry> plugin_skill_entries(const std::filesystem::path& data_folder, std::string_view plugin_id,
                                             std::span<const plugins::SkillSpec> skills) {
  std::vector<SkillEntry> entries;
  if (!is_valid_plugin_id(plugin_id)) return entries;
  const std::filesystem::path folder = data_folder / "plugins" / std::string(plugin_id) / "skills";
  const std::vector<std::string> slugs = skill_file_slugs(skills);
  for (std::size_t i = 0; i < skills.size(); ++i) {
    // skill_file_slugs returns exactly one slug per skill in the same order, so one index serves
    // both lists.
    entries.push_back({skills[i].name, skills[i].description, folder / (slugs[i] + ".md")});
  }
  return entries;
}

}  // namespace zelto::installed
