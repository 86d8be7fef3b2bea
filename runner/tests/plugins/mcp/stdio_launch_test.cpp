// Starting stdio servers from a plugin's settings: command, arguments,
// environment and folder, the texts of a failed start, and process trees
// that end with their connection.
#include "runner/src/plugins/mcp/stdio_launch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// Builds a start that runs the scripted server under python3, with `modes` as the script's one
// argument. The strings in the spec may hold `${NAME}` references, which `variables` answers.
// Tests change the returned value before they hand it to `start`.
StdioStart scripted(std::string modes, installed::VariableValues variables = {}) {
  StdioStart start;
  start.plugin = "scripted";
  start.display_name = "Scripted";
  start.spec.command = "python3";
  start.spec.args = {testing::scripted_mcp_server_script(), std::move(modes)};
  start.variables = std::move(variables);
  return start;
}

// Blocks the test's thread until the start has succeeded or failed. The plugin's own folder is
// made below `home`, so the temp folder has to outlive the server.
Result<StartedStdioServer> start(const testing::TempFolder& home, StdioStart start) {
  return shared_runtime().block_on(start_stdio_server(home.path(), std::move(start), ClientInfo{"Zelto", "0.1.9"}, {}));
}

// Whether the process ends within `limit`, waited for on its pidfd.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  // A pidfd can watch a process that is not a child of this one, which waitpid cannot do. The
  // processes watched here are started by the server's shell, not by the test.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  struct pollfd watch {fd, POLLIN, 0};
  // A pidfd turns readable when its process ends, so poll gives 1 for an end and 0 for a timeout.
  // A limit of 0 asks once without waiting, which tells whether the process is running right now.
  const int ready = ::poll(&watch, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

pid_t read_pid(const std::filesystem::path& file) {
  // A file that does not open leaves the 0 in place, and text that is no number also gives 0.
  // Callers therefore check for a pid above 0 before they use it.
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

TEST(StdioLaunch, ExpandsAHomeFolderOnlyAtTheStart) {
  const char* home = std::getenv("HOME");
  // Building a string from a null pointer is undefined, so the test stops here when HOME is not
  // set.
  ASSERT_NE(home, nullptr);
  const std::string h(home);
  struct Case {
    std::string text, expanded;
  };
  // Only a lone `~`, or one directly before a slash or a backslash, stands for the home folder.
  // With HOME=/home/u, both `~/x` and `~\x` become /home/u/x, while another user's `~user/x` and a
  // `~` further inside stay as written.
  const std::vector<Case> cases = {
      {"~", h}, {"~/x", (std::filesystem::path(h) / "x").string()}, {"~\\x", (std::filesystem::path(h) / "x").string()},
      {"~user/x", "~user/x"}, {"a~b", "a~b"}, {"", ""}, {"/abs/~/x", "/abs/~/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_home_path(c.text), c.expanded) << c.text;
}

// What bash's `command -v` finds for `name` under `path`.
std::string command_v(const std::string& path, const std::string& name) {
  testing::TempFolder out;
  // bash is called by its full path because the PATH given to it holds only the test's folders.
  // `command -v` is built into bash, so it needs nothing from that PATH itself.
  const std::string line = "PATH='" + path + "' /bin/bash -c 'command -v " + name + "' > " + out.str() + "/found";
  // `command -v` exits with a failure when it finds nothing. The bare name is returned then,
  // because `build_stdio_command` also keeps the name as its program in that case, and the two
  // results stay comparable.
  if (std::system(line.c_str()) != 0) return name;
  std::string found;
  std::ifstream(out.path() / "found") >> found;
  return found;
}

TEST(StdioLaunch, FindsTheProgramOnThePath) {
  testing::TempFolder folders;
  // The first folder holds a decoy for each name: a file without the executable bit and a folder.
  // A search that stopped at the first matching name would return one of them instead of going on
  // to the second folder.
  folders.write("first/tool", "not executable");
  std::filesystem::create_directories(folders.path() / "first/other");  // a folder, not a program
  const std::filesystem::path tool = folders.write("second/tool", "#!/bin/sh\n", true);
  folders.write("second/other", "#!/bin/sh\n", true);
  const std::string path = (folders.path() / "first").string() + ":" + (folders.path() / "second").string();
  // `build_stdio_command` takes only the command, so the search path has to reach it through the
  // environment. The guard must live until the loop below is done.
  const testing::ScopedEnv path_for_test("PATH", path);
  struct Case {
    std::string command, program, label;
  };
  // A name found on the PATH gets a label with both forms, "tool (<folder>/second/tool)". A
  // command with a slash, or one that is found nowhere, is its own program and label.
  const std::vector<Case> cases = {
      {"tool", tool.string(), "tool (" + tool.string() + ")"},
      {"other", (folders.path() / "second/other").string(), "other (" + (folders.path() / "second/other").string() + ")"},
      {tool.string(), tool.string(), tool.string()},
      {"./relative/tool", "./relative/tool", "./relative/tool"},
      {"zelto-no-such-program", "zelto-no-such-program", "zelto-no-such-program"},
  };
  for (const Case& c : cases) {
    const StdioCommand command = build_stdio_command(c.command);
    EXPECT_EQ(command.program, c.program) << c.command;
    EXPECT_EQ(command.label, c.label) << c.command;
    // A command with a slash skips the PATH search, so only bare names are compared with bash.
    if (c.command.find('/') == std::string::npos) {
      EXPECT_EQ(command.program, command_v(path, c.command)) << c.command;
    }
  }
}

TEST(StdioLaunch, RefusesToStartWhereItCannot) {
  testing::TempFolder home;
  const std::filesystem::path file = home.write("a-file", "x");
  struct Case {
    std::function<void(StdioStart&)> change;
    std::string error;
  };
  // The folder is checked after its variables are filled in, so `${DIR}/missing` is reported with
  // the real path. A regular file is reported like a missing folder. When the server wrote to
  // stderr before it ended, those lines explain the failure; /bin/true writes nothing, so the
  // closed output is named instead.
  const std::vector<Case> cases = {
      {[&](StdioStart& s) { s.spec.cwd = (home.path() / "missing").string(); },
       "Scripted cannot start in " + (home.path() / "missing").string() + ": there is no such folder."},
      {[&](StdioStart& s) { s.spec.cwd = file.string(); },
       "Scripted cannot start in " + file.string() + ": there is no such folder."},
      {[&](StdioStart& s) { s.spec.cwd = "${DIR}/missing"; s.variables["DIR"] = home.str(); },
       "Scripted cannot start in " + home.str() + "/missing: there is no such folder."},
      {[](StdioStart& s) { s.spec.command = "zelto-no-such-program"; },
       "Cannot start zelto-no-such-program: No such file or directory"},
      {[](StdioStart& s) { s.spec.args = {testing::scripted_mcp_server_script(), "stderr-exit"}; },
       "python3 did not answer the MCP handshake: fatal line 2 \u00B7 fatal line 3 \u00B7 fatal line 4 \u00B7 fatal line 5"},
      {[](StdioStart& s) { s.spec.command = "/bin/true"; s.spec.args = {}; },
       "/bin/true did not answer the MCP handshake: the MCP server closed its output"},
      // Refused before anything starts: /bin/true would otherwise fail the
      // handshake.
      {[](StdioStart& s) {
         // The refusal needs TOKEN in `secrets` as well as a reference to it in the arguments. The
         // message is compared in full, so it can hold the variable's name but not its value.
         s.spec.command = "/bin/true";
         s.spec.args = {"--token", "${TOKEN}"};
         s.variables = {{"TOKEN", "hunter2-secret"}};
         s.secrets = {"TOKEN"};
       },
       "Scripted would put the secret TOKEN on its command line, where every user of this computer can read it. "
       "A secret reaches a server only through its env."},
  };
  for (const Case& c : cases) {
    // Each case changes a fresh start, so no case sees the changes of another.
    StdioStart s = scripted("");
    c.change(s);
    auto started = start(home, std::move(s));
    ASSERT_FALSE(started.ok()) << c.error;
    EXPECT_EQ(started.error().message(), c.error);
  }
}

TEST(StdioLaunch, BuildsTheChildsEnvironmentArgumentsAndFolder) {
  testing::TempFolder home;
  // Both names are set in the test's own environment before the start, so the child can inherit
  // them. The spec gives one a new value and the other a reference that has no answer.
  const testing::ScopedEnv inherited("ZELTO_MCP_INHERITED", "from the runner");
  const testing::ScopedEnv kept("ZELTO_MCP_KEPT", "inherited");
  StdioStart s = scripted("${MODES}", {{"TOKEN", "t0k"}, {"MODES", ""}});
  // A reference without a value or a default drops its entry instead of setting an empty string:
  // UNSET stays absent, and KEPT keeps what it inherited. `:-` supplies a default, and a `~` in a
  // value is not expanded.
  s.spec.env = {{"ZELTO_MCP_TOKEN", "${TOKEN}"},
                {"ZELTO_MCP_UNSET", "${NOT_GIVEN}"},
                {"ZELTO_MCP_DEFAULT", "${NOT_GIVEN:-fallback}"},
                {"ZELTO_MCP_HOME", "~/not-expanded"},
                {"ZELTO_MCP_INHERITED", "overridden"},
                {"ZELTO_MCP_KEPT", "${NOT_GIVEN}"}};
  auto started = start(home, std::move(s));
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The start itself creates the plugin's folder, plugins/<plugin>, below the home folder.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "plugins" / "scripted"));
  auto env = shared_runtime().block_on(started->client->call_tool("env", json::Value()));
  ASSERT_TRUE(env.ok());
  auto parsed = json::parse(testing::first_text(*env));
  ASSERT_TRUE(parsed.ok());
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"ZELTO_MCP_TOKEN", "t0k"},
      {"ZELTO_MCP_UNSET", std::nullopt},
      {"ZELTO_MCP_DEFAULT", "fallback"},
      {"ZELTO_MCP_HOME", "~/not-expanded"},
      {"ZELTO_MCP_INHERITED", "overridden"},
      {"ZELTO_MCP_KEPT", "inherited"},
  };
  for (const Case& c : cases) {
    // A name that is absent gives nullopt, which differs from an empty string, so a variable set
    // to nothing would fail the UNSET case.
    const json::Value* value = parsed->find(c.name);
    EXPECT_EQ(value ? std::optional<std::string>(value->as_string()) : std::nullopt, c.value) << c.name;
  }
}

// The server runs under a shell that first starts a process of its own.
StdioStart tree(const testing::TempFolder& home, const std::string& modes) {
  StdioStart s = scripted("");
  s.spec.command = "/bin/bash";
  // `$!` is the pid of the background sleep. It is written before python3 starts, so the file is
  // there once the handshake has succeeded. The sleep lasts 300 s, far longer than the test waits,
  // so an early end must come from the connection's end.
  s.spec.args = {"-c", "sleep 300 & echo $! > " + (home.path() / "sleep.pid").string() + "; python3 " +
                           testing::scripted_mcp_server_script() + " " + modes};
  return s;
}

TEST(StdioLaunch, AServersWholeProcessTreeEndsWithItsConnection) {
  {
    testing::TempFolder home;
    auto started = start(home, tree(home, ""));
    ASSERT_TRUE(started.ok()) << started.error().message();
    const pid_t sleeper = read_pid(home.path() / "sleep.pid");
    ASSERT_GT(sleeper, 0);
    // Shows that the sleep is still running first; otherwise the check after the reset would also
    // pass for a process that had ended on its own.
    EXPECT_FALSE(ends_within(sleeper, std::chrono::milliseconds(0)));
    started->client.reset();
    EXPECT_TRUE(ends_within(sleeper, std::chrono::seconds(3))) << "dropping the connection";
  }
  {
    testing::TempFolder home;
    auto abandoned = shared_runtime().block_on([](const testing::TempFolder& home) -> Task<bool> {
      ClientInfo info{"Zelto", "0.1.9"};
      Task<Result<StartedStdioServer>> connecting = start_stdio_server(home.path(), tree(home, "mute"), info, {});
      // The mute server leaves the handshake open, so the timer wins and the outcome's index is 1.
      // The losing connect is abandoned with it. The 1500 ms also give the shell time to write the
      // pid file.
      auto outcome = co_await race(std::move(connecting), sleep_for(std::chrono::milliseconds(1500)));
      co_return outcome.index() == 1;
    }(home));
    ASSERT_TRUE(abandoned);
    const pid_t sleeper = read_pid(home.path() / "sleep.pid");
    ASSERT_GT(sleeper, 0) << "the shell ran before the connect was abandoned";
    EXPECT_TRUE(ends_within(sleeper, std::chrono::seconds(3))) << "abandoning the handshake";
  }
}

}  // namespace
}  // namespace zelto::mcp
