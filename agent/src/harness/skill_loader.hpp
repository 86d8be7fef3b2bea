// Finding skills in skill folders and checking their names and
// descriptions.
//
// A directory skill is a file named "SKILL.md" and takes its folder's name;
// a file skill is any other "*.md" file directly in a skill folder and takes
// its stem. Loading never fails as a whole: each problem becomes a
// diagnostic, and only an unreadable file or a missing description keeps a
// file from becoming a skill.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/harness/front_matter.hpp"
#include "agent/src/harness/skills.hpp"
#include "agent/src/files/git_user_ignore.hpp"

namespace zelto::agent {

struct LoadedSkills {
  std::vector<Skill> skills;  // in load order; equal names all kept
  std::vector<LoadDiagnostic> diagnostics;
};

inline constexpr std::string_view kDescriptionRequired = "description is required";
inline constexpr std::string_view kDescriptionTooLong = "description exceeds 1024 characters";
inline constexpr std::string_view kNameTooLong = "name exceeds 64 characters";
inline constexpr std::string_view kNameInvalidCharacters =
    "name contains invalid characters (must be lowercase a-z, 0-9, hyphens only)";
inline constexpr std::string_view kNameHyphens =
    "name must not start or end with a hyphen or contain consecutive hyphens";

// Each folder in turn (a path that is no folder gives nothing): its
// directory skills first, then its top-level file skills, each group in
// path order.
// `user_folders` locate the user's global Git ignore file.
LoadedSkills load_skills(std::span<const std::filesystem::path> folders,
                         const tools::GitUserFolders& user_folders = tools::GitUserFolders::from_environment());

// Appends at most one skill and any number of diagnostics.
void load_skill_file(const std::filesystem::path& path, bool is_directory_skill, LoadedSkills& into);

// The files below `folder` that a skill search looks at, as folder-joined
// paths sorted component by component, byte for byte: the ignore-aware walk
// passing over hidden entries and never entering "node_modules".
std::vector<std::filesystem::path> skill_folder_files(const std::filesystem::path& folder,
                                                     const tools::GitUserFolders& user_folders);

}  // namespace zelto::agent
