// Where the user's global Git ignore file is: `core.excludesFile` of the
// user's Git configuration, else "git/ignore" under $XDG_CONFIG_HOME, else
// "~/.config/git/ignore".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::tools {

// The two variables the lookup reads; empty ones count as unset.
struct GitUserFolders {
  std::optional<std::string> home;
  std::optional<std::string> xdg_config_home;

  static GitUserFolders from_environment();
};

// The last `core.excludesFile` of a Git configuration text (sections and
// keys compared without case; quoted values, escapes, "#"/";" comments and
// continued lines read as Git reads them), or none.
std::optional<std::string> read_excludes_file_setting(std::string_view config_text);

// The file Git would read (it may not exist). The settings come from
// "$XDG_CONFIG_HOME/git/config" (or "~/.config/git/config") and then
// "~/.gitconfig", the later winning; "~/" at the start of the setting is
// the home folder. None when no setting names a file and neither folder is
// known.
std::optional<std::filesystem::path> global_git_ignore_file(const GitUserFolders& folders);

}  // namespace zelto::tools
