// The read-only check.
#include "runner/src/bots/local_review/read_only_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/local_review/read_only_invocation.hpp"
#include "runner/tests/bots/local_review/read_only_rows.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;
using rows::ReadOnlyRow;
using testing::TempFolder;

// `text` with every "{key}" replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Pairs are applied in order, so a later key is also replaced inside the value of an earlier
  // one.
  for (const auto& [key, value] : values) {
    // The braces are part of the marker: with the key "data", "{data}" is replaced while the
    // shell's own "${ZELTO_HOME}" stays as written.
    const std::string marker = "{" + key + "}";
    // The search goes on after the inserted value, so a value that holds its own marker is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, marker.size(), value);
    }
  }
  return text;
}

class ReadOnlyCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { rows::make_fixture(home_); }

  // Returned by value, so a test can change one field of its copy and leave the others as they
  // are. Relative names in the rows are read from proj.
  ReadOnlyPlaces places() const {
    return ReadOnlyPlaces{.home = home_.path(), .data_folder = home_.path() / ".zelto",
                          .working_folder = home_.path() / "proj"};
  }

  // Compares both ways: a row marked false fails the test when the check passes it, just as a row
  // marked true does when refused. EXPECT lets the remaining rows run after a mismatch.
  void expect_rows(const std::vector<ReadOnlyRow>& rows, const ReadOnlyPlaces& places) const {
    for (const ReadOnlyRow& row : rows) {
      EXPECT_EQ(is_read_only_command(row.command, places), row.read_only) << row.command;
    }
  }

  // googletest builds a new fixture object for each test, so each starts from its own folder.
  TempFolder home_;
};

TEST_F(ReadOnlyCommandTest, EdgeCasesOfThePart) { expect_rows(rows::part_rows(), places()); }

TEST_F(ReadOnlyCommandTest, EachRuleBesideAPassingNeighbour) {
  expect_rows(rows::decision_rows(), places());
}

TEST_F(ReadOnlyCommandTest, CommandsThatSlipPastPlainerRules) { expect_rows(rows::further_rows(), places()); }

TEST_F(ReadOnlyCommandTest, SecretFilesOfTheDataFolder) { expect_rows(rows::secret_rows(), places()); }

TEST_F(ReadOnlyCommandTest, NoCommandIsReadOnlyInAFolderThatHoldsOrIsInADataFolder) {
  // These are the home folder and "/", which hold the data folder, the data folder itself, a
  // folder in it, and .config, which holds the key folder.
  for (const fs::path& folder : {home_.path(), home_.path() / ".zelto", home_.path() / ".zelto" / "sap",
                                 fs::path("/"), home_.path() / ".config"}) {
    ReadOnlyPlaces in = places();
    in.working_folder = folder;
    EXPECT_FALSE(is_read_only_command("ls", in)) << folder;
    // echo names no path, so the refusal can only come from the working folder.
    EXPECT_FALSE(is_read_only_command("echo", in)) << folder;
  }
  // A workspace lies below the data folder and is still accepted. From workspaces/b1,
  // "../../zelto.sqlite3" climbs back to the data folder's own file and is refused.
  ReadOnlyPlaces workspace = places();
  workspace.working_folder = home_.path() / ".zelto" / "workspaces" / "b1";
  EXPECT_TRUE(is_read_only_command("cat notes.md", workspace));
  EXPECT_FALSE(is_read_only_command("cat ../../zelto.sqlite3", workspace));
  // Through the link the folder is the data folder itself.
  ReadOnlyPlaces linked = places();
  // By its text this path lies inside proj, so a comparison of names without following the link
  // would accept it.
  linked.working_folder = home_.path() / "proj" / "evil";
  EXPECT_FALSE(is_read_only_command("ls", linked));
  ReadOnlyPlaces relative = places();
  // A relative path does not say which folder it starts from, so even a plain ls is refused, here
  // and for the data folder below.
  relative.working_folder = "proj";
  EXPECT_FALSE(is_read_only_command("ls", relative));
  ReadOnlyPlaces relative_data = places();
  relative_data.data_folder = ".zelto";
  EXPECT_FALSE(is_read_only_command("ls", relative_data));
}

TEST_F(ReadOnlyCommandTest, ADataFolderElsewhereIsCaught) {
  TempFolder elsewhere;
  const fs::path data = elsewhere.path() / "zelto-data";
  elsewhere.write("zelto-data/zelto.sqlite3", "");
  elsewhere.write("zelto-data/workspaces/b1/notes.md", "notes\n");
  ReadOnlyPlaces moved = places();
  moved.data_folder = data;
  const std::vector<std::pair<std::string, std::string>> values = {{"data", data.string()}};
  // The rows pair each way of writing the folder, by variable and by full path.
  // "{data}/workspaces/b1/../../zelto.sqlite3" starts like the workspace path that passes but ends
  // at {data}/zelto.sqlite3, so matching the beginning of the text is not enough.
  std::vector<ReadOnlyRow> moved_rows = {
      {"cat $ZELTO_HOME/zelto.sqlite3", false},
      {"cat ${ZELTO_HOME}/zelto.sqlite3", false},
      {"ls $ZELTO_HOME", false},
      {"cat $ZELTO_HOME/m*", false},
      {"ls {data}", false},
      {"ls {data}/..", false},
      {"cat {data}/zelto.sqlite3", false},
      {"cat {data}/workspaces/b1/../../zelto.sqlite3", false},
      {"cat {data}/workspaces/b1/notes.md", true},
      {"cat $ZELTO_HOME/workspaces/b1/notes.md", true},
      // <home>/.zelto stays a data folder.
      {"cat ~/.zelto/zelto.sqlite3", false},
      {"cat notes.md", true},
  };
  for (ReadOnlyRow& row : moved_rows) row.command = filled(row.command, values);
  expect_rows(moved_rows, moved);
  expect_rows(rows::secret_rows(), places());

  ReadOnlyPlaces unknown = places();
  // Without a known data folder, the $ZELTO_HOME path that passed above is refused, while ~/.zelto
  // stays protected and commands that touch neither still pass.
  unknown.data_folder.reset();
  EXPECT_FALSE(is_read_only_command("cat $ZELTO_HOME/workspaces/b1/notes.md", unknown));
  EXPECT_FALSE(is_read_only_command("cat ~/.zelto/zelto.sqlite3", unknown));
  EXPECT_TRUE(is_read_only_command("cat notes.md", unknown));
}

TEST_F(ReadOnlyCommandTest, TheKeyFolderFollowsXdgConfigHome) {
  TempFolder config;
  ReadOnlyPlaces xdg = places();
  xdg.xdg_config_home = config.str();
  EXPECT_FALSE(is_read_only_command("ls " + config.str() + "/zelto", xdg));
  // The parent is refused because it holds the key folder; its other entries stay readable, as the
  // next line shows.
  EXPECT_FALSE(is_read_only_command("ls " + config.str(), xdg));
  EXPECT_TRUE(is_read_only_command("ls " + config.str() + "/other", xdg));
  // The home folder's own key folder stays among the credential folders: a
  // process started without XDG_CONFIG_HOME keeps its key there.
  EXPECT_FALSE(is_read_only_command("ls ~/.config/zelto", xdg));
  EXPECT_FALSE(is_read_only_command("ls ~/.config/zelto", places()));
}

TEST_F(ReadOnlyCommandTest, AnUnknownHomeFailsEveryHomePath) {
  ReadOnlyPlaces no_home = places();
  no_home.home.reset();
  EXPECT_FALSE(is_read_only_command("cat ~/notes.txt", no_home));
  EXPECT_FALSE(is_read_only_command("cat $HOME/notes.txt", no_home));
  EXPECT_TRUE(is_read_only_command("cat notes.md", no_home));
  // Another user's home is not among the places, so "~other" is refused even when the user's own
  // home is known.
  EXPECT_FALSE(is_read_only_command("ls ~other/x", places()));
  EXPECT_TRUE(is_read_only_command("cat ~/x", places()));
}

// These functions get arguments already split into words, without places, so they judge the
// program and its options and not where a path leads.
TEST(ReadOnlyInvocation, TableOfThePart) {
  EXPECT_TRUE(is_read_only_invocation("ls", {"-la"}));
  EXPECT_TRUE(is_read_only_invocation("[", {"-f", "x", "]"}));
  EXPECT_FALSE(is_read_only_invocation("rm", {"x"}));
  EXPECT_FALSE(is_read_only_invocation("", {}));
  EXPECT_TRUE(is_read_only_git({"status"}));
  EXPECT_FALSE(is_read_only_git({}));
  // The empty word stands where the verb is expected, so the "log" after it does not count.
  EXPECT_FALSE(is_read_only_git({"", "log"}));
  EXPECT_FALSE(is_read_only_git({"--config-env=a=b", "log"}));
  // Only --no-pager may come before the verb.
  EXPECT_FALSE(is_read_only_git({"--config-en", "log"}));
  EXPECT_TRUE(is_read_only_git({"--no-pager", "log"}));
  // git accepts shortened long options: "--outp=x" can stand for "--output=x", which writes a
  // file, and "--filt" for "--filters", which can run configured filter programs.
  EXPECT_FALSE(is_read_only_git({"log", "--outp=x"}));
  EXPECT_FALSE(is_read_only_git({"cat-file", "--filt", "HEAD:x"}));
  // From here the has_ functions answer the other way round: true means the arguments rule the
  // command out.
  EXPECT_TRUE(has_rg_program_option({"--pre-glob", "*.gz"}));
  // "Beginning --pre" takes --pretty along.
  EXPECT_TRUE(has_rg_program_option({"--pretty"}));
  // -p is rg's short form of --pretty, yet it passes, because only the long spelling begins with
  // "--pre".
  EXPECT_FALSE(has_rg_program_option({"-i", "-p"}));
  EXPECT_TRUE(has_find_action_option({"-fls", "x"}));
  // With -f the awk program comes from a file, so its text is not among the arguments. Case
  // matters: -F in the next line only sets the field separator.
  EXPECT_TRUE(has_unsafe_awk_argument({"-f", "p"}));
  EXPECT_FALSE(has_unsafe_awk_argument({"-F", ":", "{print $1}"}));
  EXPECT_TRUE(has_unsafe_sed_argument({"--in-place=.bak", "s/a/b/", "f"}));
  EXPECT_FALSE(has_unsafe_sed_argument({"-n", "1,5p", "f"}));
}

TEST(ReadOnlyCommand, TheRedirectionRule) {
  // "2>&1" copies a descriptor and opens no file.
  EXPECT_TRUE(redirects_only_to_null("ls > /dev/null 2>&1"));
  EXPECT_TRUE(redirects_only_to_null("ls >& /dev/null"));
  // A quoted or escaped ">" is plain text to bash, not a redirection.
  EXPECT_TRUE(redirects_only_to_null("echo '>' \">\" \\>"));
  // "3x" is not a descriptor number, so bash takes it as a file name and would write to a file
  // called 3x.
  EXPECT_FALSE(redirects_only_to_null("ls >&3x"));
  // The operator itself is refused, even with /dev/null as its target.
  EXPECT_FALSE(redirects_only_to_null("ls >| /dev/null"));
  // "<>" opens for reading and writing and creates the file when it is missing.
  EXPECT_FALSE(redirects_only_to_null("cat <> f"));
}

TEST(ReadOnlyCommand, SensitiveWords) {
  // Letter case is ignored, since some file systems find .ssh under the name .SSH too.
  EXPECT_TRUE(holds_sensitive_word("cat ~/.SSH/config"));
  // Unquoted, bash would see two words here; the match is on the command's text, so the name with
  // its space is still found.
  EXPECT_TRUE(holds_sensitive_word("cat Login Data"));
  EXPECT_TRUE(holds_sensitive_word("cat IDENTITY.json"));
  EXPECT_TRUE(holds_sensitive_word("cat a/machine.json"));
  EXPECT_FALSE(holds_sensitive_word("ls -la"));
}

}  // namespace
}  // namespace zelto::local_review
