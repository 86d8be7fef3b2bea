/*
 * Runs real shell commands through the bash tool and checks its texts, details, structured output,
 * errors and cleanup of processes. Most tests go through the fixture's run(), which starts one
 * call and drives the test loop until the result is there. Tests that must act in the middle of a
 * command start the call themselves, pump the loop until the first update shows the command is
 * running, then move virtual time, cancel or write to a FIFO before they finish the call.
 * Processes and files are real, while timeouts and update pacing follow the loop's virtual clock.
 */
#include "agent/src/tools/bash_tool.hpp"

#include <poll.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/src/json/write.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/unique_fd.hpp"
#include "agent/tests/support/tool_test_support.hpp"

namespace zelto::tools {
namespace {

using namespace std::chrono_literals;
using testing::finish_call;
using testing::pump_until;
using testing::read_file;
using testing::start_call;
using testing::result_text;

// Fills both fields the schema requires, so a test fails on its command and not on a missing
// description.
json::Value args(std::string command) {
  json::Object object;
  object.set("command", json::Value(std::move(command)));
  object.set("description", "test");
  return object;
}

// The timeout is a JSON value and not a number, so that a test can also pass a string or a number
// out of range.
json::Value args(std::string command, json::Value timeout) {
  json::Value object = args(std::move(command));
  object.as_object().set("timeout", std::move(timeout));
  return object;
}

// A pidfd becomes readable when its process ends, so poll waits for that without reaping the
// process. The wait is at most 10 seconds of real time, and a timeout or a poll error both give
// false.
bool ended(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

class BashToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands run one level below the temp folder, so files that a test or the tool puts
    // beside "work" don't mix with the command's own folder.
    std::filesystem::create_directories(temp.path() / "work");
    tool = std::make_shared<BashTool>(new_bash_tool((temp.path() / "work").string()));
  }
  // Virtual time stands still: only the test moves it.
  agent::ToolOutput run(json::Value arguments, agent::OnToolUpdate updates = agent::no_tool_updates()) {
    // The token made here is out of the test's reach, so a call started by run() can't be aborted;
    // tests that cancel call execute themselves.
    auto call = start_call(loop, tool->execute("call-1", std::move(arguments), CancellationToken(), updates));
    return finish_call(loop, call);
  }

  testing::ScopedTmpdir tmpdir;
  // A reference into tmpdir, so tmpdir has to be declared first. Members are destroyed in reverse
  // order, which lets the tool and the loop go before the folder does.
  const testing::TempFolder& temp = tmpdir.folder();
  testing::TestLoop loop;
  std::shared_ptr<BashTool> tool;
};

TEST_F(BashToolTest, Identity) {
  EXPECT_EQ(tool->name(), "bash");
  EXPECT_EQ(tool->label(), "bash");
  // The length is pinned apart from the constant: the next check compares the tool with
  // kBashDescription itself and would still pass if that text were edited.
  EXPECT_EQ(tool->description().size(), 248u);
  EXPECT_EQ(tool->description(), kBashDescription);
  // Comparing the written JSON as one string pins the whole schema, its wording and its required
  // fields included.
  EXPECT_EQ(json::write_compact(tool->parameters()),
            R"j({"properties":{"command":{"description":"Shell command to execute","type":"string"},)j"
            R"j("description":{"description":"What the command does, in a few words and the language of the )j"
            R"j(conversation, shown to the user while it runs: \"Install dependencies\", \"Run the tests\"",)j"
            R"j("type":"string"},"timeout":{"description":"Timeout in seconds (optional, no default timeout)",)j"
            R"j("type":"number"}},"required":["command","description"],"type":"object"})j");
  EXPECT_EQ(json::write_compact(*tool->output_schema()),
            R"j({"properties":{"exit_code":{"type":"number"},"full_output_path":{"description":"The full output, )j"
            R"j(when truncated","type":"string"},"output":{"description":"stdout and stderr together, with the )j"
            R"j(middle left out past 1 MB","type":"string"},"truncated":{"type":"boolean"},)j"
            R"j("wall_time_seconds":{"type":"number"}},"required":["output","truncated","exit_code",)j"
            R"j("wall_time_seconds"],"type":"object"})j");
  EXPECT_EQ(tool->spec().description.view(), kBashDescription);
  const BashTool hosted = new_bash_tool_with_host("/tmp", std::make_shared<testing::RecordingCommandRunHost>());
  EXPECT_EQ(hosted.description(), kBashDescriptionWithHost);
  EXPECT_EQ(hosted.spec().description.view(), kBashDescriptionWithHost);
  // The text with a host has to stay the plain text plus this ending, so a change to the plain one
  // must show up in both.
  EXPECT_EQ(std::string(kBashDescriptionWithHost),
            std::string(kBashDescription) +
                " Commands run in a terminal. One that is still running when its output goes quiet keeps running as "
                "a session: wait for it with bash_output, or answer its prompts with bash_input.");
}

TEST_F(BashToolTest, TrueHasNoOutput) {
  auto output = run(args("true"));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(result_text(*output), "(no output)");
  EXPECT_FALSE(output->is_error);
  // The "(no output)" wording is for the text alone: details carry a null path and null
  // truncation, and the structured result below has an empty output string.
  EXPECT_EQ(json::write_compact(output->details.get()),
            R"({"exit_code":0,"full_output_path":null,"summary":"$ true","truncation":null})");
  // The wall time is exactly 0.0 because it is measured on the virtual clock, which nothing moves
  // during run().
  EXPECT_EQ(json::write_compact(output->structured->get()),
            R"({"exit_code":0,"output":"","truncated":false,"wall_time_seconds":0.0})");
}

// A non-zero exit is still a completed call: the output holds a value with is_error set, unlike a
// timeout or an abort, which give an error instead of a value.
TEST_F(BashToolTest, ExitCodeWithoutOutput) {
  auto output = run(args("exit 3"));
  ASSERT_TRUE(output);
  EXPECT_EQ(result_text(*output), "Command exited with code 3");
  EXPECT_TRUE(output->is_error);
  EXPECT_EQ(output->details->find("exit_code")->as_i64(), 3);
}

TEST_F(BashToolTest, ManyLinesAreCutWithTheRestInAFile) {
  auto output = run(args("seq 1 3000"));
  ASSERT_TRUE(output);
  const std::string path = output->details->find("full_output_path")->as_string();
  std::string lines;
  // The text keeps the last 2000 of 3000 lines, so it begins at 1001. The final line feed is left
  // off because the blank line and the notice follow directly.
  for (int i = 1001; i <= 3000; ++i) lines += std::to_string(i) + (i < 3000 ? "\n" : "");
  EXPECT_EQ(result_text(*output), lines + "\n\n[Showing lines 1001-3000 of 3000. Full output: " + path + "]");
  // rfind with position 0 can match just at the start, so this is a prefix check; the rest of the
  // file name is left open.
  EXPECT_EQ(path.rfind(temp.str() + "/zelto-bash-", 0), 0u) << path;
  std::string all;
  for (int i = 1; i <= 3000; ++i) all += std::to_string(i) + "\n";
  EXPECT_EQ(read_file(path), all);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Command output may hold private data, so the file has to be readable and writable by its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The 3000 lines make 13893 bytes, well below 50KB, so the line limit is the one that cuts.
  EXPECT_EQ(output->details->find("truncation")->find("truncated_by")->as_string(), "lines");
  const json::Value& structured = output->structured->get();
  // The structured output has its own, larger limit of 1 MB. These 13893 bytes fit, so it is
  // whole, not marked truncated and names no file, even though the text was cut.
  EXPECT_EQ(structured.find("output")->as_string(), all);
  EXPECT_FALSE(structured.find("truncated")->as_bool());
  EXPECT_EQ(structured.find("full_output_path"), nullptr);
}

// Two megabytes without a line feed, so no cut can fall on a line boundary and the byte limits
// decide alone.
TEST_F(BashToolTest, OneHugeLine) {
  auto output = run(args("head -c 2097152 /dev/zero | tr '\\0' a"));
  ASSERT_TRUE(output);
  const std::string path = output->details->find("full_output_path")->as_string();
  // The text keeps the last 51200 bytes, which is 50 times 1024. EXPECT_TRUE on a comparison keeps
  // a failure from printing these huge strings, as EXPECT_EQ would.
  EXPECT_TRUE(result_text(*output) ==
              std::string(51200, 'a') + "\n\n[Showing last 50.0KB of line 1. Full output: " + path + "]");
  const json::Value& structured = output->structured->get();
  // The structured output keeps 524288 bytes from each end: 2097152 minus twice 524288 leaves the
  // 1048576 bytes named in the notice.
  EXPECT_TRUE(structured.find("output")->as_string() ==
              std::string(524288, 'a') + "\n\n[... 1048576 bytes omitted ...]\n\n" + std::string(524288, 'a'));
  EXPECT_TRUE(structured.find("truncated")->as_bool());
  EXPECT_EQ(structured.find("full_output_path")->as_string(), path);
  EXPECT_EQ(std::filesystem::file_size(path), 2097152u);
}

TEST_F(BashToolTest, ArgumentChecks) {
  struct Case {
    const char* name;
    json::Value arguments;
    // No value means that the arguments are accepted and the command runs.
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"no command", json::Object{}, "command is required"},
      {"a command that is not a string", args("x", 1).as_object().set("command", 5), "command is required"},
      {"timeout 0", args("true", 0), "Invalid timeout: must be a finite number of seconds"},
      {"timeout -1", args("true", -1), "Invalid timeout: must be a finite number of seconds"},
      {"timeout 0.5", args("true", 0.5), std::nullopt},
      {"timeout as a string is ignored", args("true", json::Value("30")), std::nullopt},
      {"a timeout the clock cannot reach", args("true", 1e300), std::nullopt},
  };
  for (const auto& c : cases) {
    auto output = run(c.arguments);
    if (c.failure) {
      ASSERT_FALSE(output) << c.name;
      EXPECT_EQ(output.error().message(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(output) << c.name << ": " << output.error().message();
      EXPECT_EQ(result_text(*output), "(no output)") << c.name;
    }
  }
}

TEST_F(BashToolTest, AShellThatCannotStart) {
  const char* previous = std::getenv("ZELTO_SHELL");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("ZELTO_SHELL", "/nonexistent/zelto-bash", 1);
  // The fixture's tool was built before the variable changed, so a new one is built while it is
  // set.
  tool = std::make_shared<BashTool>(new_bash_tool((temp.path() / "work").string()));
  auto output = run(args("true"));
  // The variable is restored before the first ASSERT, since a failing ASSERT leaves the test at
  // once and later tests would inherit the broken shell.
  if (kept) {
    ::setenv("ZELTO_SHELL", kept->c_str(), 1);
  } else {
    ::unsetenv("ZELTO_SHELL");
  }
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "Failed to start /nonexistent/zelto-bash: No such file or directory");
}

TEST_F(BashToolTest, MissingWorkingFolderFailsBeforeStarting) {
  const std::string folder = (temp.path() / "gone").string();
  std::filesystem::create_directories(folder);
  tool = std::make_shared<BashTool>(new_bash_tool(folder));
  // The folder exists while the tool is built and is gone when the call starts, so the check has
  // to happen on each call.
  std::filesystem::remove(folder);
  // The path is absolute, so the file would appear whatever folder the command ran in.
  auto output = run(args("touch " + temp.str() + "/ran"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), "Working directory does not exist: " + folder + "\nCannot execute bash commands.");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "ran"));
}

TEST_F(BashToolTest, InvalidUtf8IsReplacedInTextsAndKeptInTheFile) {
  // 2500 numbered lines plus this last one exceed the 2000-line limit, which is what brings in the
  // notice and the file. Octal 377 is the byte FF, which can't occur in UTF-8.
  auto output = run(args("seq 1 2500; printf 'a\\377b'"));
  ASSERT_TRUE(output);
  const std::string text = result_text(*output);
  // EF BF BD is U+FFFD, the replacement character, standing in for the single bad byte. The
  // literal is split before "b" because b is a hex digit and would be read as part of the escape.
  EXPECT_NE(text.find("a\xEF\xBF\xBD" "b\n\n[Showing lines"), std::string::npos);
  const std::string path = output->details->find("full_output_path")->as_string();
  const std::string file = read_file(path);
  // The file holds the raw bytes of the command, so its last three are still a, FF and b.
  EXPECT_EQ(file.substr(file.size() - 3), "a\xFF" "b");
  EXPECT_NE(output->structured->get().find("output")->as_string().find("a\xEF\xBF\xBD" "b"), std::string::npos);
}

TEST_F(BashToolTest, PrependedFoldersLeadThePath) {
  ExtraEnv extra;
  extra.vars = {{"ZELTO_TEST_VAR", "set"}};
  extra.path_prepend = {"/opt/zelto-a", "/opt/zelto-b"};
  tool = std::make_shared<BashTool>(with_extra_env(new_bash_tool((temp.path() / "work").string()), extra));
  auto output = run(args("echo \"$PATH|$ZELTO_TEST_VAR\""));
  ASSERT_TRUE(output);
  // Both folders must come first and in the order given, ahead of the PATH that was there before.
  EXPECT_EQ(result_text(*output).rfind("/opt/zelto-a:/opt/zelto-b:", 0), 0u) << result_text(*output);
  EXPECT_NE(result_text(*output).find("|set\n"), std::string::npos);
}

TEST_F(BashToolTest, Summaries) {
  const std::string long_line = "echo " + std::string(80, 'x');
  struct Case {
    std::string command, summary;
  } const cases[] = {
      {long_line, "$ " + long_line.substr(0, 60)},
      {"", "$ "},
      {"echo one\r\necho two", "$ echo one"},
  };
  for (const auto& c : cases) {
    auto output = run(args(c.command));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->details->find("summary")->as_string(), c.summary);
  }
}

// A command that prints its shell's pid and a background child's, then
// starts a grandchild in a session of its own, and sleeps.
constexpr const char* kTree = "sleep 300 & (setsid sleep 301 & wait) & echo \"started $$ $!\"; sleep 30";

// Skips the leading word and opens a pidfd for each pid after it. Call it while the processes
// still run: a pidfd stays tied to its process, whereas a bare pid could be reused once that
// process has ended.
std::vector<process::UniqueFd> tree_members(const std::string& update) {
  std::istringstream in(update);
  std::string word;
  in >> word;
  std::vector<process::UniqueFd> members;
  int pid;
  while (in >> pid) members.emplace_back(process::open_pidfd(pid));
  return members;
}

TEST_F(BashToolTest, TimeOutKillsTheTree) {
  testing::ToolUpdates updates;
  CancellationToken cancel;
  auto call = start_call(loop, tool->execute("c", args(kTree, 1), cancel, updates.sink()));
  // The first update proves that the shell has started its children and printed their pids.
  pump_until(loop, [&] { return updates.count() > 0; });
  auto members = tree_members(updates.texts[0]);
  ASSERT_EQ(members.size(), 2u);
  // Reaches the timeout of 1 second on the virtual clock. The command sleeps for 30 real seconds,
  // so it doesn't end by itself first.
  loop.advance(1s);
  agent::ToolOutput output = finish_call(loop, call);
  ASSERT_FALSE(output);
  // The output received so far is kept in the error, with the reason after it.
  EXPECT_EQ(output.error().message(), updates.texts[0] + "\n\nCommand timed out after 1 seconds");
  for (const auto& member : members) EXPECT_TRUE(ended(member.get()));
}

TEST_F(BashToolTest, AbortKillsTheTree) {
  testing::ToolUpdates updates;
  CancellationToken cancel;
  // No timeout is set and virtual time isn't moved, so cancelling is what ends this call.
  auto call = start_call(loop, tool->execute("c", args(kTree), cancel, updates.sink()));
  pump_until(loop, [&] { return updates.count() > 0; });
  auto members = tree_members(updates.texts[0]);
  cancel.cancel();
  agent::ToolOutput output = finish_call(loop, call);
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().message(), updates.texts[0] + "\n\nCommand aborted");
  for (const auto& member : members) EXPECT_TRUE(ended(member.get()));
}

// What a command leaves behind, detached from its output, ends when its call
// returns. The shell waits on a FIFO until the test holds the pids.
TEST_F(BashToolTest, WhatTheCommandLeftEndsWithTheCall) {
  const std::string fifo = (temp.path() / "go").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::ToolUpdates updates;
  // Both children send their output to /dev/null, so they don't hold the call's output open.
  // setsid moves the second into its own session, where a signal to the shell's process group
  // wouldn't reach it.
  auto call = start_call(loop, tool->execute("c",
                                             args("nohup sleep 300 >/dev/null 2>&1 & a=$!; "
                                                  "setsid sleep 301 >/dev/null 2>&1 & echo \"left $a $!\"; "
                                                  "read line < " + fifo),
                                             CancellationToken(), updates.sink()));
  pump_until(loop, [&] { return updates.count() > 0; });
  auto members = tree_members(updates.texts[0]);
  ASSERT_EQ(members.size(), 2u);
  // Opening the FIFO waits until the shell opens it for reading; the line then ends the shell's
  // read, and the shell exits normally with both children still asleep.
  std::ofstream(fifo) << "go\n";
  agent::ToolOutput output = finish_call(loop, call);
  ASSERT_TRUE(output) << output.error().message();
  for (const auto& member : members) EXPECT_TRUE(ended(member.get()));
}

// The command waits on a FIFO between its two lines, so virtual time is
// moved before the second line exists.
TEST_F(BashToolTest, UpdatesComeAtMostEvery250Milliseconds) {
  struct Case {
    // Virtual time between the first update and the second line. At 249 ms the second line is too
    // early for an update of its own; at 250 ms it gets one holding all the output so far.
    std::chrono::milliseconds before_second_line;
    std::vector<std::string> updates;
  } const cases[] = {
      {std::chrono::milliseconds(0), {"one\n"}},
      {std::chrono::milliseconds(249), {"one\n"}},
      {std::chrono::milliseconds(250), {"one\n", "one\ntwo\n"}},
  };
  for (const auto& c : cases) {
    const std::string fifo = temp.str() + "/steps";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    process::UniqueFd steps(::open(fifo.c_str(), O_RDWR));  // read-write: opening never blocks
    testing::ToolUpdates updates;
    auto call = start_call(loop, tool->execute("c", args("echo one; read < " + fifo + "; echo two"),
                                               CancellationToken(), updates.sink()));
    // Waits for the first update before moving the clock, since the 250 ms are counted from it.
    pump_until(loop, [&] { return updates.count() == 1; });
    loop.advance(c.before_second_line);
    ASSERT_EQ(::write(steps.get(), "\n", 1), 1);
    agent::ToolOutput output = finish_call(loop, call);
    ASSERT_TRUE(output);
    EXPECT_EQ(updates.texts, c.updates) << c.before_second_line.count();
    // The result holds both lines in each case, even when the second had no update.
    EXPECT_EQ(result_text(*output), "one\ntwo\n");
  }
}

TEST_F(BashToolTest, FirstOutputGivesAnUpdateAtOnce) {
  testing::ToolUpdates updates;
  auto output = run(args("echo one"), updates.sink());
  ASSERT_TRUE(output);
  // The clock doesn't move during run(), so this update can't have waited for the 250 ms to pass.
  ASSERT_EQ(updates.count(), 1u);
  EXPECT_EQ(updates.texts[0], "one\n");
}

}  // namespace
}  // namespace zelto::tools
