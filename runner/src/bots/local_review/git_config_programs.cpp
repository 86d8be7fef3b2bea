/*
 * Tells whether the git configuration that applies to a folder mentions a key through which git
 * could run a program or read further configuration. The search climbs from the folder to the
 * nearest repository, and that one alone decides. Its configuration files are then read, within a
 * size bound, and scanned as plain text. A file that exists but can't be read whole counts as a
 * yes.
 */
#include "runner/src/bots/local_review/git_config_programs.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;

// What a configuration file holds; none when it exists but cannot be read
// whole within the bound.
std::optional<std::string> read_bounded(const fs::path& path, bool& exists) {
  std::error_code error;
  exists = fs::exists(path, error);
  if (!exists) return std::string();
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte over the bound tells a file of exactly the bound, which is accepted, from a longer
  // one, which is refused. A shorter file ends the read early, and gcount still gives its length.
  std::string text(max_git_config_bytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(file.gcount());
  if (got > max_git_config_bytes) return std::nullopt;
  text.resize(got);
  return text;
}

bool file_names_programs(const fs::path& path) {
  bool exists = false;
  const std::optional<std::string> text = read_bounded(path, exists);
  return !text || (exists && git_config_names_programs(*text));
}

bool is_bare_repository(const fs::path& folder) {
  std::error_code error;
  return fs::is_regular_file(folder / "HEAD", error) && fs::is_regular_file(folder / "config", error) &&
         fs::is_directory(folder / "objects", error);
}

// The git folder a ".git" file points to; none when it reads otherwise.
std::optional<fs::path> linked_git_folder(const fs::path& dot_git) {
  bool exists = false;
  const std::optional<std::string> text = read_bounded(dot_git, exists);
  if (!text) return std::nullopt;
  const std::string_view content = text::trim_unicode(*text);
  constexpr std::string_view prefix = "gitdir:";
  if (!content.starts_with(prefix)) return std::nullopt;
  const fs::path target(std::string(text::trim_unicode(content.substr(prefix.size()))));
  // A relative target counts from the folder holding the file: "gitdir: ../b/.git" in /w/a/.git
  // gives /w/a/../b/.git.
  return target.is_absolute() ? target : dot_git.parent_path() / target;
}

bool git_folder_names_programs(const fs::path& git_folder) {
  if (file_names_programs(git_folder / "config") || file_names_programs(git_folder / "config.worktree")) return true;
  bool exists = false;
  // A linked worktree keeps its main configuration in the folder named here, often relative, such
  // as "../..". Without this file the two checks above have already settled the answer.
  const std::optional<std::string> common = read_bounded(git_folder / "commondir", exists);
  if (!common) return true;
  if (!exists) return false;
  const fs::path shared(std::string(text::trim_unicode(*common)));
  return file_names_programs((shared.is_absolute() ? shared : git_folder / shared) / "config");
}

}  // namespace

bool git_config_names_programs(std::string_view config) {
  static constexpr std::string_view keys[] = {
      "fsmonitor", "pager",   "external", "textconv", "hookspath", "filter", "alias",   "include",
      "command",   "program", "editor",   "askpass",  "helper",    "exec",   "worktree", "proxy"};
  const std::string lowered = text::ascii_lowered(config);
  for (std::string_view key : keys) {
    // Matches anywhere, in values and comments too, so a branch section named "helper-fix" also
    // gives true.
    if (lowered.find(key) != std::string::npos) return true;
  }
  return false;
}

bool repository_config_names_programs(std::string_view folder) {
  std::error_code error;
  for (fs::path at(folder); !at.empty(); at = at.parent_path()) {
    const fs::path dot_git = at / ".git";
    // Does not follow links, so a symbolic link named .git takes the pointer file branch below.
    const fs::file_status status = fs::symlink_status(dot_git, error);
    if (fs::is_directory(status)) return git_folder_names_programs(dot_git);
    if (fs::exists(status)) {
      const std::optional<fs::path> linked = linked_git_folder(dot_git);
      return !linked || git_folder_names_programs(*linked);
    }
    if (is_bare_repository(at)) return git_folder_names_programs(at);
    // The root is its own parent, so the loop would never end without this; a relative path ends
    // by becoming empty.
    if (at == at.root_path()) break;
  }
  return false;
}

}  // namespace zelto::local_review
