/*
 * Tests how a confinement is read from a command's arguments and what it holds back once the
 * command runs. The first test covers parsing alone and needs no support from the system. The
 * others share a fixture that lays out a workspace and hidden places, passes the confinement
 * through the JSON arguments as part of a bash call, and looks at the command's output and at the
 * files left behind. They are skipped where no confinement can start.
 */
#include "agent/src/tools/command_confinement.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/confinement_escapes.hpp"
#include "agent/tests/support/confinement_probe.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "agent/tests/support/workspace_projects.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/loopback_listener.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::finish_call;
using testing::result_text;
using testing::start_call;

// The command stays the same in each case, so the confinement is the one thing that varies.
json::Value with_confinement(json::Value confinement) {
  json::Object object;
  object.set("command", json::Value("true"));
  object.set(std::string(confinement_argument), std::move(confinement));
  return json::Value(std::move(object));
}

// Reading has three outcomes: no argument gives success without a value, a valid one gives a
// value, and a malformed one gives an error. An error must not turn into "absent", as the command
// would then run unconfined.
TEST(CommandConfinement, ReadingTheArgument) {
  json::Array many;
  // The <= makes one path more than the limit allows.
  for (std::size_t i = 0; i <= max_confinement_paths; ++i) many.emplace_back("/x");
  struct Case {
    std::string name;
    json::Value arguments;
    bool ok;
    bool present;
  };
  const std::vector<Case> cases = {
      {"absent", json::Value(json::Object{{"command", json::Value("true")}}), true, false},
      {"empty object", with_confinement(json::Value(json::Object{})), true, true},
      {"absolute paths",
       with_confinement(json::Value(json::Object{{"writable_folder", json::Value("/w")},
                                                 {"hidden_folders", json::Value(json::Array{json::Value("/h")})}})),
       true, true},
      {"not an object", with_confinement(json::Value("none")), false, false},
      {"relative writable folder", with_confinement(json::Value(json::Object{{"writable_folder", json::Value("w")}})),
       false, false},
      {"relative hidden file",
       with_confinement(json::Value(json::Object{{"hidden_files", json::Value(json::Array{json::Value("f")})}})),
       false, false},
      {"a number among paths",
       with_confinement(json::Value(json::Object{{"shown_folders", json::Value(json::Array{json::Value(1)})}})),
       false, false},
      {"too many paths", with_confinement(json::Value(json::Object{{"hidden_folders", json::Value(many)}})), false,
       false},
      {"too long a path",
       with_confinement(json::Value(json::Object{{"writable_folder", json::Value("/" + std::string(4096, 'a'))}})),
       false, false},
  };
  for (const Case& c : cases) {
    const auto read = confinement_of_arguments(c.arguments);
    // ASSERT, because value() below may be used just when the read succeeded.
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(read.value().has_value(), c.present) << c.name;
    }
  }
  const CommandConfinement confinement{"/w", {"/h"}, {"/h/s"}, {"/f"}};
  json::Object object{{"command", json::Value("true")}};
  object.set(std::string(confinement_argument), confinement_to_json(confinement));
  // Writing a confinement to JSON and reading it back has to give an equal one, with no list lost
  // or swapped.
  EXPECT_EQ(confinement_of_arguments(json::Value(object)).value(), confinement);
}

// Whether a command can be confined on this computer: by the child itself,
// or else by bubblewrap.
bool confinement_starts() {
  process::SpawnOptions options;
  options.program = "/bin/true";
  options.environment = process::Environment::inherited();
  options.confinement = CommandConfinement{};
  Result<process::ChildProcess> child = process::spawn_blocking(options);
  // A spawn that succeeds isn't enough: the child must also exit with 0 and without a signal.
  if (child && testing::wait_for_child(*child) == process::ExitStatus{0, std::nullopt}) return true;
  // std::system gives 0 when the shell ran and the command exited with 0, so a missing bwrap
  // counts as a failure like any other.
  return std::system("bwrap --ro-bind / / --unshare-net --unshare-pid --proc /proc true >/dev/null 2>&1") == 0;
}

// <tmp>/work/ws the working folder, writable; <tmp>/secret hidden with
// <tmp>/secret/shown shown again; <tmp>/key.txt hidden.
class ConfinedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves the function and keeps the test body from running, so no test meets
    // the tool pointer while it is still null.
    if (!confinement_starts()) GTEST_SKIP() << "no confinement can start here";
    temp.write("work/ws/in.txt", "inside\n");
    temp.write("secret/master.key", "zelto-secret\n");
    temp.write("secret/shown/ok.txt", "shown\n");
    temp.write("key.txt", "zelto-key\n");
    tool = std::make_shared<BashTool>(new_bash_tool(workspace().string()));
  }

  fs::path workspace() const { return temp.path() / "work" / "ws"; }

  // Without writable, writable_folder stays unset and the command may write nowhere in the
  // workspace. The shown folder lies inside a hidden one, so it has to win over its parent.
  CommandConfinement confinement(bool writable) const {
    CommandConfinement c;
    if (writable) c.writable_folder = workspace().string();
    c.hidden_folders = {(temp.path() / "secret").string()};
    c.shown_folders = {(temp.path() / "secret" / "shown").string()};
    c.hidden_files = {(temp.path() / "key.txt").string()};
    return c;
  }

  // Gives the result text or the error text as one string, so a caller can search it without
  // knowing whether the call failed.
  std::string run(const std::string& command, const CommandConfinement& confined) {
    json::Object object{{"command", json::Value(command)}, {"description", json::Value("test")}};
    object.set(std::string(confinement_argument), confinement_to_json(confined));
    auto call = start_call(loop, tool->execute("c", json::Value(std::move(object)), CancellationToken(),
                                               agent::no_tool_updates()));
    agent::ToolOutput output = finish_call(loop, call);
    return output.ok() ? result_text(output.value()) : output.error().full_text();
  }

  testing::ScopedTmpdir tmpdir;
  const testing::TempFolder& temp = tmpdir.folder();
  testing::TestLoop loop;
  std::shared_ptr<BashTool> tool;
};

TEST_F(ConfinedRunTest, WhatTheVerdictPromisedIsEnforced) {
  // Something really listens on this port, so a failed connect comes from the confinement and not
  // from a closed port.
  const testing::LoopbackListener listener = testing::listen_on_loopback();
  ASSERT_TRUE(listener.socket);

  const std::string probe = testing::confinement_probe(listener.port, "key.txt");
  struct Case {
    bool writable;
    std::vector<std::string> expected;
  };
  // Writing inside the workspace is the one thing that differs between the two; outside it and in
  // the temp folder, writes fail for both.
  const std::vector<Case> cases = {
      {false, {"write-inside-failed", "write-outside-failed", "write-tmp-failed"}},
      {true, {"write-inside-ok", "write-outside-failed", "write-tmp-failed"}},
  };
  for (const Case& c : cases) {
    const std::string output = run(probe, confinement(c.writable));
    // These lines must appear whichever way the workspace is set: reading the workspace and the
    // shown folder still works, while the secret and the network stay out of reach.
    for (const std::string& line : {workspace().string(), std::string("inside"), std::string("null-ok"),
                                    std::string("secret-unreadable"), std::string("shown"),
                                    std::string("connect-failed")}) {
      EXPECT_NE(output.find(line), std::string::npos) << line << " in " << output;
    }
    for (const std::string& line : c.expected) EXPECT_NE(output.find(line), std::string::npos) << line << output;
    // The contents of the hidden files are searched for as well, so a leak is found even if the
    // probe's own report says otherwise.
    EXPECT_EQ(output.find("zelto-secret"), std::string::npos) << output;
    EXPECT_EQ(output.find("zelto-key"), std::string::npos) << output;
  }
  // The place is checked from outside the confinement too: the folder above the workspace must
  // have gained no file.
  EXPECT_FALSE(fs::exists(temp.path() / "work" / "made.txt"));
}

// Programs listening on socket files outside the workspace (a stream one
// and a datagram one) stay out of reach for both verdicts, and a credential
// place missing when the command starts stays unreadable once it appears,
// while a socketpair and a pipe keep working.
TEST_F(ConfinedRunTest, NoSocketFileAndNoLatePlaceIsReached) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  testing::ConfinementEscapes escapes(temp);
  for (const bool writable : {false, true}) {
    CommandConfinement confined = confinement(writable);
    // The place is added to the hidden files while nothing exists there yet.
    confined.hidden_files.push_back(escapes.late_place());
    // The run is handed over as a function, so the helper decides when the command starts.
    escapes.expect_held(writable, [&] { return run(testing::ConfinementEscapes::probe(), confined); });
  }
  // Checked after both runs, so it covers the read-only and the writable one together.
  escapes.expect_nothing_reached();
}

// What a workspace verdict passes must still build and test a project: the
// call filter and the read-only file system leave make's job server,
// compilers, CMake, Python's test runners and npm working.
TEST_F(ConfinedRunTest, AWorkspaceProjectBuildsAndTestsConfined) {
  for (const testing::WorkspaceProject& project : testing::write_workspace_projects(workspace())) {
    // The parentheses join stderr of the whole command to its output, and tail keeps the end,
    // where the outcome is. The pipeline's exit code is that of tail, so the test looks for the
    // project's own passing text instead.
    const std::string output = run("(" + project.command + ") 2>&1 | tail -n 40", confinement(true));
    EXPECT_NE(output.find(project.passed), std::string::npos) << project.name << ": " << output;
  }
}

TEST_F(ConfinedRunTest, AConfinementThatCannotBeReadRunsNothing) {
  json::Object object{{"command", json::Value("echo ran > ran.txt")}, {"description", json::Value("test")}};
  // A string where an object belongs: the call has to fail rather than run the command without
  // limits.
  object.set(std::string(confinement_argument), json::Value("loose"));
  auto call =
      start_call(loop, tool->execute("c", json::Value(std::move(object)), CancellationToken(), agent::no_tool_updates()));
  const agent::ToolOutput output = finish_call(loop, call);
  EXPECT_FALSE(output.ok());
  // The command writes to a relative path, so its file would be in the workspace if it had run.
  EXPECT_FALSE(fs::exists(workspace() / "ran.txt"));
}

}  // namespace
}  // namespace zelto::tools
