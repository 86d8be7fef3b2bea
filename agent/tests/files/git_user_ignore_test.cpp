/*
 * Compares the reading of core.excludesFile with a table of expected values and with the installed
 * git, then follows the search for the user's global ignore file. The first test runs each text
 * through read_excludes_file_setting and writes the same text to a file for `git config`, so the
 * table cannot drift from git itself. The second grows one temporary home folder step by step, and
 * its checks depend on that order.
 */
#include "agent/src/files/git_user_ignore.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

using testing::run_shell_command;
using testing::shell_quote;
using testing::TempFolder;

// Each text is also read by `git config`, the reader we follow.
TEST(ReadExcludesFileSetting, ReadsConfigurationAsGitDoes) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"plain", "[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
      {"names ignore case", "[CORE]\nEXCLUDESFILE=/x\n", "/x"},
      {"the last one wins", "[core]\nexcludesfile = /a\n[core]\nexcludesfile = /b\n", "/b"},
      {"quoted, with inner spaces", "[core]\nexcludesfile = \"/my ignores\"  \n", "/my ignores"},
      {"inner spaces kept, outer dropped", "[core]\nexcludesfile =   /a  b   \n", "/a  b"},
      {"comments", "# top\n[core] ; here\nexcludesfile = /a # there\n", "/a"},
      {"a comment character inside quotes", "[core]\nexcludesfile = \"/a;b#c\"\n", "/a;b#c"},
      {"escapes", "[core]\nexcludesfile = \"/a\\\\b\\\"c\"\n", "/a\\b\"c"},
      {"a continued line", "[core]\nexcludesfile = /a\\\nb\n", "/ab"},
      {"a key on the header's line", "[core] excludesfile = /inline\n", "/inline"},
      {"a subsection is another section", "[core \"x\"]\nexcludesfile = /a\n", std::nullopt},
      {"another section", "[user]\nexcludesfile = /a\n", std::nullopt},
      {"other keys", "[core]\n\teditor = vim\n\tautocrlf = input\n", std::nullopt},
      {"CRLF lines", "[core]\r\nexcludesfile = /crlf\r\n", "/crlf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_excludes_file_setting(c.text), c.value) << c.name;
    TempFolder folder;
    const auto file = folder.write("config", c.text);
    // `git config --get` exits with 1 when the key is absent, as in the three nullopt cases, so
    // that status has to count as success here.
    auto git = run_shell_command("git config --file " + shell_quote(file.string()) + " --get core.excludesFile", "",
                                 {1});
    ASSERT_TRUE(git.ok()) << c.name << ": " << git.error().message();
    std::string expected = *git;
    // git ends the printed value with one line feed, which is not part of the value.
    if (expected.ends_with('\n')) expected.pop_back();
    // An absent key prints nothing, so nullopt is turned into an empty text for this comparison.
    // Only the check against c.value above tells absent from empty.
    EXPECT_EQ(read_excludes_file_setting(c.text).value_or(""), expected) << c.name << " (git config)";
  }
}

TEST(GlobalGitIgnoreFile, FollowsTheSettingThenTheDefaultPlaces) {
  TempFolder home;
  const GitUserFolders plain{.home = home.str(), .xdg_config_home = std::nullopt};
  EXPECT_EQ(global_git_ignore_file(plain), home.path() / ".config" / "git" / "ignore");
  const GitUserFolders xdg{.home = home.str(), .xdg_config_home = "/xdg"};
  EXPECT_EQ(global_git_ignore_file(xdg), std::filesystem::path("/xdg/git/ignore"));
  // An empty XDG folder counts as unset. Taken literally it would give a path without the home
  // folder.
  const GitUserFolders empty_xdg{.home = home.str(), .xdg_config_home = ""};
  EXPECT_EQ(global_git_ignore_file(empty_xdg), home.path() / ".config" / "git" / "ignore");
  // With neither folder known there is no place to look, and the result is nullopt rather than a
  // relative path.
  EXPECT_EQ(global_git_ignore_file(GitUserFolders{}), std::nullopt);

  // The home folder has no .gitconfig yet, so the setting in the XDG place decides and replaces
  // the default path.
  home.write(".config/git/config", "[core]\nexcludesfile = /from-xdg-config\n");
  EXPECT_EQ(global_git_ignore_file(plain), std::filesystem::path("/from-xdg-config"));
  // Both config files exist from here on, and the one in the home folder wins. The leading ~/ is
  // resolved against the given home, not that of the user running the test.
  home.write(".gitconfig", "[core]\nexcludesfile = ~/from-home\n");
  EXPECT_EQ(global_git_ignore_file(plain), home.path() / "from-home");
}

}  // namespace
}  // namespace zelto::tools
