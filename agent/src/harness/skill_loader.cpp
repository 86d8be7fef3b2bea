/*
 * Walks skill folders, chooses the files that may be skills and turns each into a Skill plus
 * diagnostics. load_skills gets one sorted file list per folder and goes over it twice, for
 * directory skills and then for file skills. Both passes end in load_skill_file, which checks the
 * front matter and appends to the shared result. Name and length problems are only reported; the
 * skill still loads.
 */
#include "agent/src/harness/skill_loader.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>

#include "base/src/text/utf8.hpp"
#include "agent/src/files/directory_walk.hpp"
#include "agent/src/files/regular_file.hpp"

namespace zelto::agent {
namespace {

constexpr std::size_t kMaxDescriptionChars = 1024;
constexpr std::size_t kMaxNameChars = 64;
constexpr std::string_view kSkillFileName = "SKILL.md";

// Counts characters rather than bytes: the text is longer when its first `chars` characters do not
// reach its end.
bool longer_than(std::string_view text, std::size_t chars) {
  return text::utf8_prefix_length(text, chars) < text.size();
}

bool is_name_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The checks are independent, so one name can earn several warnings: "My--Skill" in folder
// "my-skill" gets the mismatch, the invalid characters and the hyphen warning.
std::vector<std::string> name_warnings(std::string_view name, bool is_directory_skill, std::string_view folder) {
  std::vector<std::string> warnings;
  if (is_directory_skill && name != folder) {
    warnings.push_back(fmt::format("name \"{}\" does not match parent directory \"{}\"", name, folder));
  }
  if (longer_than(name, kMaxNameChars)) warnings.emplace_back(kNameTooLong);
  if (!std::all_of(name.begin(), name.end(), is_name_character)) warnings.emplace_back(kNameInvalidCharacters);
  if ((!name.empty() && (name.front() == '-' || name.back() == '-')) || name.find("--") != std::string_view::npos) {
    warnings.emplace_back(kNameHyphens);
  }
  return warnings;
}

// A path that cannot be resolved is kept as given, so a failure here does not lose the skill.
std::filesystem::path canonical_or_as_found(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? path : canonical;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Comparing components instead of text keeps "/a/bc" from counting as inside "/a/b".
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

}  // namespace

std::vector<std::filesystem::path> skill_folder_files(const std::filesystem::path& folder,
                                                     const tools::GitUserFolders& user_folders) {
  tools::DirectoryWalk walk(folder, tools::WalkOptions{.skip_hidden = true, .skip_node_modules = true}, std::nullopt,
                            user_folders);
  std::vector<std::filesystem::path> relative;
  while (std::optional<tools::WalkEntry> entry = walk.next()) {
    // Depth 0 is the starting folder itself.
    if (entry->depth == 0 || entry->kind == tools::EntryKind::folder) continue;
    relative.emplace_back(entry->relative);
  }
  // Path comparison puts "a/z.md" before "a-b/c.md", since "a" sorts before "a-b"; plain text
  // order would reverse them.
  std::sort(relative.begin(), relative.end());
  std::vector<std::filesystem::path> paths;
  paths.reserve(relative.size());
  for (const std::filesystem::path& below : relative) paths.push_back(folder / below);
  return paths;
}

LoadedSkills load_skills(std::span<const std::filesystem::path> folders, const tools::GitUserFolders& user_folders) {
  LoadedSkills loaded;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    const std::vector<std::filesystem::path> paths = skill_folder_files(folder, user_folders);
    std::vector<std::filesystem::path> skill_folders;
    for (const std::filesystem::path& path : paths) {
      if (path.filename() != kSkillFileName) continue;
      std::filesystem::path holder = path.parent_path();
      // Skips a skill file whose folder is, or lies below, one already taken from this same search
      // folder: after "pdf/SKILL.md", "pdf/sub/SKILL.md" is passed over.
      const bool taken = std::any_of(skill_folders.begin(), skill_folders.end(),
                                     [&](const std::filesystem::path& outer) { return lies_within(holder, outer); });
      if (taken) continue;
      skill_folders.push_back(std::move(holder));
      load_skill_file(path, true, loaded);
    }
    // Joining and taking the parent drops a trailing slash: "skills/" becomes "skills", the form
    // that parent_path gives for the files. Compared directly, "skills/" would match none of them.
    const std::filesystem::path top = (folder / "x").parent_path();
    for (const std::filesystem::path& path : paths) {
      if (path.parent_path() == top && path.extension() == ".md" && path.filename() != kSkillFileName) {
        load_skill_file(path, false, loaded);
      }
    }
  }
  return loaded;
}

void load_skill_file(const std::filesystem::path& path, bool is_directory_skill, LoadedSkills& into) {
  Result<std::string> text = read_markdown_file(path);
  if (!text) {
    into.diagnostics.push_back(cannot_read(path, text.error()));
    return;
  }
  FrontMatter front_matter = parse_front_matter(*text);
  const std::string_view description = trimmed_field(front_matter, "description");
  if (description.empty()) {
    // A file skill without a description is dropped silently, as any Markdown file may lie in the
    // folder; a SKILL.md gets a diagnostic.
    if (is_directory_skill) into.diagnostics.push_back({path, std::string(kDescriptionRequired)});
    return;
  }
  if (longer_than(description, kMaxDescriptionChars)) {
    into.diagnostics.push_back({path, std::string(kDescriptionTooLong)});
  }
  // Taken from the path as found, before links are resolved, so a linked skill is checked against
  // the link's folder name.
  const std::string folder = tools::display_path(path.parent_path().filename());
  std::string name(trimmed_field(front_matter, "name"));
  if (name.empty()) name = is_directory_skill ? folder : tools::display_path(path.stem());
  for (std::string& warning : name_warnings(name, is_directory_skill, folder)) {
    into.diagnostics.push_back({path, std::move(warning)});
  }
  Skill skill;
  skill.name = std::move(name);
  skill.description = std::string(description);
  skill.path = canonical_or_as_found(path);
  skill.disable_model_invocation = front_matter_flag(front_matter, "disable-model-invocation");
  skill.content = std::move(front_matter.body);
  into.skills.push_back(std::move(skill));
}

}  // namespace zelto::agent
