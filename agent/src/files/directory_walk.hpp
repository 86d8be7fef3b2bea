// A single-threaded, depth-first walk of a folder tree that honours ignore
// files the way a version-controlled project expects.
//
// The root comes first, then each folder's entries in the order the file
// system lists them, a folder's contents right after the folder. Hidden
// entries are included; every entry named exactly ".git" is passed over with
// its contents; links are reported as themselves and never entered; there is
// no depth limit; a folder or ignore file that cannot be read is passed over.
//
// Ignore sources, highest first: ".ignore" files (everywhere), ".gitignore"
// files, the repository's "info/exclude" and the user's global Git ignore
// file (these three only inside a Git repository: a folder with ".git" at or
// above it). Within a source the file of the deepest folder that has a
// matching line decides; ".gitignore" files count up to the repository's
// root, ".ignore" files up to the file system's root, both also above the
// walk's root. An excluded folder is never entered. Each folder's files are
// read and compiled once, when the walk enters it, and dropped when it
// leaves; the walk holds only the listings of the folders it is inside, and
// each of those folders open (a descriptor a level: a folder past the
// process's limit of descriptors is passed over as unreadable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/files/git_user_ignore.hpp"
#include "agent/src/files/ignore_rules.hpp"

namespace zelto::tools {

// An entry's own type: a link is a link, whatever it points to.
enum class EntryKind : std::uint8_t { file, folder, link, other };

struct WalkEntry {
  // The root as given for the root itself, else the root, "/" and `relative`.
  std::string_view path;
  // "/"-separated path below the root; "" for the root.
  std::string_view relative;
  // The last component of `relative` ("" for the root).
  std::string_view name;
  // The root's kind follows links (a root that is a link to a folder is
  // walked as that folder).
  EntryKind kind = EntryKind::other;
  std::size_t depth = 0;  // 0 for the root
  // The open folder that holds the entry, for opening it by `name` with
  // openat (-1 for the root); valid until the walk leaves that folder.
  int folder_fd = -1;
};

struct WalkOptions {
  // Passes over every entry whose name begins with "." (not the root).
  bool skip_hidden = false;
  // Never enters or yields an entry named exactly "node_modules".
  bool skip_node_modules = false;
};

// Entry filters over a file name, compared byte for byte; true keeps the
// entry.
bool skip_git_entries(std::string_view name);          // drops ".git"
bool skip_node_modules_entries(std::string_view name);  // drops "node_modules"

class DirectoryWalk {
 public:
  // `file_override`, when given, decides for every entry that is not a
  // folder before the ignore sources do: a matching line includes the file
  // (a "!" line excludes it), and when the override holds a line that is not
  // a "!" line, a file matching no line is excluded. Paths are matched
  // relative to the root. Folders are judged by the ignore sources alone.
  explicit DirectoryWalk(std::filesystem::path root, WalkOptions options = {},
                         std::optional<IgnoreRules> file_override = std::nullopt,
                         GitUserFolders user_folders = GitUserFolders::from_environment());
  ~DirectoryWalk();
  DirectoryWalk(DirectoryWalk&&) noexcept;
  DirectoryWalk& operator=(DirectoryWalk&&) noexcept;

  // The next entry, or none when the walk is over. The views stay valid
  // until the next call.
  std::optional<WalkEntry> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The walk of grep's folder search. A glob without "/" gains "**/" in front
// (after a leading "!"); it then acts as one ignore-file line (with `{a,b}`
// alternation) used as the file override. Fails with the glob's error.
Result<DirectoryWalk> build_grep_walker(const std::filesystem::path& root, std::optional<std::string_view> glob,
                                        GitUserFolders user_folders = GitUserFolders::from_environment());

}  // namespace zelto::tools
