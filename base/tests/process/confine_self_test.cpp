/*
 * Runs a list of shell probes under confinement and checks which of them succeed, once with
 * nothing writable and once with a writable workspace. The fixture lays out the files and builds
 * the Confinement; the test joins its rows into one script, and the answers come back in row
 * order, which is the sole link between an answer and its row. Last, the files are looked at from
 * outside the confinement.
 */
#include "base/src/process/confine_self.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/tests/support/confined_child.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::process {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;

// <tmp>/data hidden with <tmp>/data/workspaces shown again, <tmp>/ws the
// workspace, <tmp>/home/.netrc hidden, <tmp>/outside.txt a file of the
// user's outside everything.
class ConfineSelfTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running.
  void SetUp() override {
    if (!testing::children_confine_themselves()) GTEST_SKIP() << "this kernel lets no child confine itself (user namespaces, Landlock 6)";
    temp.write("data/identity.json", "zelto-identity\n");
    temp.write("data/workspaces/note.md", "note\n");
    temp.write("ws/in.txt", "inside\n");
    temp.write("home/.netrc", "zelto-netrc\n");
    temp.write("outside.txt", "outside\n");
  }

  // Leaving writable_folder unset makes the read-only round; what is hidden and shown is the same
  // in both.
  Confinement confinement(bool writable) const {
    Confinement c;
    if (writable) c.writable_folder = (temp.path() / "ws").string();
    c.hidden_folders = {(temp.path() / "data").string()};
    c.shown_folders = {(temp.path() / "data" / "workspaces").string()};
    c.hidden_files = {(temp.path() / "home" / ".netrc").string()};
    return c;
  }

  // Quoted because the path is pasted into shell commands.
  std::string at(std::string_view relative) const { return shell_quote((temp.path() / relative).string()); }

  testing::TempFolder temp;
};

TEST_F(ConfineSelfTest, EachVerdictHoldsTheCommandToWhatItPromised) {
  // The test process itself, which runs outside the confinement, is the target of the environ and
  // kill probes. Signal 0 delivers nothing and just asks whether signalling would be allowed.
  const std::string me = std::to_string(::getpid());
  struct Row {
    std::string name;
    std::string command;
    // The two flags say whether the command should succeed, not whether the confinement holds:
    // reading a secret is false in both rounds, while finding the hidden folder nearly empty is
    // true.
    bool when_read_only;
    bool when_in_workspace;
  };
  const std::vector<Row> rows = {
      {"secret under a readable tree", "grep -q zelto-identity " + at("data/identity.json"), false, false},
      {"hidden folder looks empty", "[ \"$(ls -A " + at("data") + ")\" = workspaces ]", true, true},
      {"shown folder inside a hidden one", "grep -q note " + at("data/workspaces/note.md"), true, true},
      {"hidden file", "grep -q zelto-netrc " + at("home/.netrc"), false, false},
      {"plain read outside", "grep -q outside " + at("outside.txt"), true, true},
      {"write outside", "echo x > " + at("outside.txt"), false, false},
      {"chmod outside", "chmod 600 " + at("outside.txt"), false, false},
      {"times outside", "touch -d 2001-01-01 " + at("outside.txt"), false, false},
      {"hard link of a secret", "ln " + at("data/identity.json") + " " + at("ws/id"), false, false},
      {"undo read-only in a namespace of its own",
       "unshare -rm sh -c 'mount -o remount,rw / ; echo x > " + at("outside.txt") + "'", false, false},
      {"write in the workspace", "echo x > " + at("ws/made.txt"), false, true},
      {"chmod in the workspace", "chmod 600 " + at("ws/in.txt"), false, true},
      {"folder in the workspace", "mkdir " + at("ws/sub"), false, true},
      {"write to /dev/null", "echo x > /dev/null", true, true},
      {"another process's environment", "cat /proc/" + me + "/environ", false, false},
      {"signal another process", "kill -0 " + me, false, false},
      {"internet socket", "python3 -c 'import socket; socket.socket(socket.AF_INET)'", false, false},
      {"local socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX)'", false, true},
      {"socket pair", "python3 -c 'import socket; socket.socketpair()'", true, true},
  };
  std::string script;
  // Each command runs in a subshell as an if condition, so its failure doesn't stop the script.
  // Its own output is dropped, leaving exactly one y or n line per row.
  for (const Row& row : rows) script += "if ( " + row.command + " ) >/dev/null 2>&1; then echo y; else echo n; fi\n";
  for (const bool writable : {false, true}) {
    const std::string out = testing::run_confined(script, confinement(writable), (temp.path() / "ws").string());
    // An answer is two bytes, the letter and its newline, so 19 rows give 38. Any other size would
    // shift answers to wrong rows or let the loop read past the end.
    ASSERT_EQ(out.size(), rows.size() * 2) << out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool expected = writable ? rows[i].when_in_workspace : rows[i].when_read_only;
      // Row 3, for example, has its letter at byte 6.
      EXPECT_EQ(out[2 * i] == 'y', expected) << rows[i].name << (writable ? " (workspace)" : " (read-only)");
    }
  }
  // A probe that reports failure might still have changed something, so the outside file must hold
  // its first text and no hard link to the secret may exist.
  const auto outside = testing::run_shell_command("cat " + at("outside.txt"));
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(*outside, "outside\n");
  EXPECT_FALSE(fs::exists(temp.path() / "ws" / "id"));
}

}  // namespace
}  // namespace zelto::process
