// The program as a user runs it: exit codes, what goes to which stream, the
// log line format and the prelude's failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "base/tests/support/temp_folder.hpp"
#include "cli/tests/support/program_run.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::cli {
namespace {

using testing::ProgramRun;
using testing::TempFolder;
using testing::shell_quoted;

// A file that is missing or cannot be opened reads as "", so a comparison with "" does not prove
// that the file exists.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `environment` (shell assignments) and its words.
ProgramRun run(const TempFolder& folder, const std::string& environment, const std::vector<std::string>& words) {
  // No run fetches the service's documents: nothing here may reach the network.
  std::string command = "env -u ZELTO_HOME -u ZELTO_PORT -u ZELTO_LOG ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 HOME=" +
                        shell_quoted(folder.path().string()) +
                        " " + environment + " " + testing::test_program("zelto");
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (const std::string& word : words) command += " " + shell_quoted(word);
#pragma GCC diagnostic pop
  // Both streams land in the folder that also serves as HOME. A second run in the same folder
  // overwrites them, which is why their text is read into the result before run returns.
  const std::filesystem::path out = folder.path() / "stdout";
  const std::filesystem::path err = folder.path() / "stderr";
  // Standard input is /dev/null, so a command that reads it gets end of file at once instead of
  // waiting on the terminal.
  command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) + " </dev/null";
  int status = std::system(command.c_str());
  ProgramRun result;
  // std::system gives a wait status, not an exit code. If the shell did not exit normally the code
  // becomes -1, which no exit code can equal.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

// With ZELTO_HOME unset and HOME set to the temporary folder, .zelto inside it is where a data
// folder would show up.
TEST(ProgramEntry, NoWordsPrintsHelpAndTouchesNothing) {
  TempFolder folder;
  ProgramRun result = run(folder, "", {});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.out.find("Usage: zelto"), std::string::npos);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".zelto"));
}

TEST(ProgramEntry, ExitCodesAndStreams) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> words;
    int code;
    bool out_empty;
    bool err_empty;
  };
  // Help and version are results: code 0, text on standard output only. An unknown option and a
  // group without its subcommand are usage errors: code 2, text on standard error only. Failures
  // while a command runs give 1 in the tests below.
  const std::vector<Case> cases = {
      {{"--help"}, 0, false, true},
      {{"-V"}, 0, false, true},
      {{"--bogus"}, 2, true, false},
      {{"mcp"}, 2, true, false},
  };
  for (const Case& c : cases) {
    ProgramRun result = run(folder, "", c.words);
    EXPECT_EQ(result.code, c.code) << c.words.front();
    EXPECT_EQ(result.out.empty(), c.out_empty) << c.words.front();
    EXPECT_EQ(result.err.empty(), c.err_empty) << c.words.front();
  }
}

TEST(ProgramEntry, HomeThatIsAFileFailsWithOneError) {
  TempFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  ProgramRun result = run(folder, "", {"--home", (folder.path() / "file").string(), "status"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  // rfind with position 0 can match only at the start, so this reads as "begins with". The same
  // form is used for prefixes throughout the tests below.
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
}

// zelto mcp without a serve: the requests run in the command's own process,
// which starts the server, shows its tools and ends it again.
TEST(ProgramEntry, McpCommandsRunWithoutAServe) {
  TempFolder folder;
  const std::string home = (folder.path() / "home").string();
  const std::string path = home + "/mcp.json";
  // The words are taken by value because the global options are put in front of them. Naming port
  // 1 keeps the commands away from a serve that may be running on the machine at its usual port.
  const auto run_here = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--home", home, "--port", "1"});
    return run(folder, "", words);
  };
  // The runs below share one home and build on each other through its mcp.json, so their order
  // matters: an empty list, then echo, then gone beside it.
  ProgramRun empty = run_here({"mcp", "list"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "No MCP servers in " + path + " yet. Add one with `zelto mcp add <name> <command or URL>`.\n");

  const std::string script = testing::scripted_mcp_server_script();
  // The entry is saved first and the connection tried after it. Progress goes to standard error,
  // so standard output holds just the two result lines.
  ProgramRun added = run_here({"mcp", "add", "echo", "python3", script});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "Added echo to " + path + ".\n\u2714 echo is ready with 1 tool.\n");
  EXPECT_EQ(added.err, "Connecting echo\u2026\n");

  // The server and its one tool are both called echo, hence the word twice. The next run is a new
  // process and still shows the tool as hidden, so the choice was saved.
  ProgramRun hidden = run_here({"mcp", "hide", "echo", "echo"});
  EXPECT_EQ(hidden.out, "Hid echo of echo. Bots no longer see it.\n");
  ProgramRun page = run_here({"mcp", "get", "echo"});
  EXPECT_EQ(page.code, 0) << page.err;
  EXPECT_NE(page.out.find("    echo  Echoes (hidden from bots)\n"), std::string::npos) << page.out;

  // Saved, and a failed status, with the outcome line and no "Error:" line.
  ProgramRun broken = run_here({"mcp", "add", "gone", "/nonexistent/zelto-command"});
  EXPECT_EQ(broken.code, 1) << broken.err;
  EXPECT_NE(broken.out.find("Added gone to " + path + ".\n\u2718 gone did not connect: "), std::string::npos) << broken.out;
  EXPECT_EQ(broken.err.find("Error:"), std::string::npos) << broken.err;
  // The list connects to both saved servers, echo and gone. One that fails turns the exit code
  // into 1 but does not keep the working one from being shown.
  ProgramRun listed = run_here({"mcp", "list"});
  EXPECT_EQ(listed.code, 1) << "gone has a problem";
  EXPECT_EQ(listed.err, "Connecting 2 servers\u2026\n") << "and no Error: line";
  EXPECT_NE(listed.out.find("  echo  \u2714 1 tool"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  gone  \u2718 "), std::string::npos) << listed.out;
}

TEST(ProgramEntry, ANewUsersFirstCommandsReadWell) {
  TempFolder folder;
  const std::string home = (folder.path() / "home").string();
  // The relay variables are set in the command itself, so values from the surrounding environment
  // do not reach the program and doctor's relay line is the same on every machine.
  const auto run_here = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"--home", home});
    return run(folder, "ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL=", words);
  };

  ProgramRun doctor = run_here({"doctor"});
  // Lines marked as not set up do not make doctor fail: a fresh home still gives code 0.
  EXPECT_EQ(doctor.code, 0) << doctor.err;
  EXPECT_EQ(doctor.out.rfind("\u2714 home: " + home + "\n\u2718 identity: run `zelto identity new`\n", 0), 0u)
      << doctor.out;
  EXPECT_NE(doctor.out.find("\u2718 relay: not configured (ZELTO_RELAY_URL); single-Device mode\n"
                            "\u2718 providers: none connected\n\u2714 mcp.json: 0 servers in "),
            std::string::npos)
      << doctor.out;
  // Pins the whole report at eight lines, so a check added to doctor or taken from it has to be
  // reflected here.
  EXPECT_EQ(std::count(doctor.out.begin(), doctor.out.end(), '\n'), 8);

  ProgramRun status = run_here({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  // The opening brace, the line break and the two-space indent show that the output is indented
  // JSON.
  EXPECT_EQ(status.out.rfind("{\n  \"", 0), 0u) << status.out;
  EXPECT_EQ(status.out.back(), '\n');

  ProgramRun providers = run_here({"provider", "list"});
  EXPECT_EQ(providers.code, 0) << providers.err;
  EXPECT_EQ(providers.out.rfind("deepseek   ", 0), 0u) << providers.out;
  // The providers are listed although none is connected, one line for each, so a new provider
  // changes this count.
  EXPECT_EQ(std::count(providers.out.begin(), providers.out.end(), '\n'), 6) << providers.out;

  ProgramRun chats = run_here({"chats", "list"});
  EXPECT_EQ(chats.code, 0) << chats.err;
  EXPECT_EQ(chats.out, "No chats yet.\n");
}

// A mistyped --home must not pass for an empty Runner: a command that only
// looks says that it made the folder; once there, nothing is said; a
// command that sets up (identity new) makes it as asked, unannounced.
TEST(ProgramEntry, ACommandThatOnlyLooksSaysItMadeANewDataFolder) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> words;
    bool announced;
  };
  const std::vector<Case> cases = {
      {{"status"}, true},          {{"identity", "show"}, true}, {{"chats", "list"}, true},
      {{"provider", "list"}, true}, {{"doctor"}, true},           {{"identity", "new"}, false},
  };
  // Each case gets a home of its own, such as home-0/zelto and then home-1/zelto. The level above
  // zelto does not exist either, so the program has to make both.
  int made = 0;
  for (const Case& c : cases) {
    const std::string home = (folder.path() / ("home-" + std::to_string(made++)) / "zelto").string();
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), {"--home", home});
    const ProgramRun first = run(folder, "ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL=", words);
    // Compares two booleans: the notice must open standard error where it is announced, and must
    // not do so for identity new.
    EXPECT_EQ(first.err.rfind("Made a new data folder, " + home + ".\n", 0) == 0, c.announced)
        << c.words.front() << ": " << first.err;
    EXPECT_TRUE(std::filesystem::is_directory(home)) << c.words.front();
    // The same words with the same home, which now exists. Just the notice is checked here, not
    // the exit code, because a command may answer differently the second time.
    const ProgramRun again = run(folder, "ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL=", words);
    EXPECT_EQ(again.err.find("Made a new data folder"), std::string::npos) << c.words.front() << ": " << again.err;
  }
}

TEST(ProgramEntry, AFailedMethodSaysItsTextAfterError) {
  TempFolder folder;
  const std::string home = (folder.path() / "home").string();
  // Fetching is switched off, so the method itself refuses. Its text has to reach the user behind
  // "Error: ", with code 1 and nothing on standard output.
  ProgramRun reload = run(folder, "ZELTO_MARKETPLACE_FETCH=0", {"--home", home, "--port", "1", "marketplace", "reload"});
  EXPECT_EQ(reload.code, 1);
  EXPECT_EQ(reload.out, "");
  EXPECT_NE(reload.err.find("Error: Marketplace updates are off\n"), std::string::npos) << reload.err;
  // The refused reload must not leave a catalogue file behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "home" / "marketplace.json"));
}

}  // namespace
}  // namespace zelto::cli

namespace zelto::cli {
namespace {

// sleep runs in the background and $! hands its process id to serve. std::system returns once
// serve has ended, about a second later, so a serve that missed the end of its parent would hang
// this test instead of failing a check.
TEST(ServeEntry, ReadinessLineThenStopsWhenItsParentEnds) {
  TempFolder folder;
  // The shell's child `sleep` is the parent serve watches.
  const std::string home = (folder.path() / "home").string();
  const std::string out = (folder.path() / "out").string();
  const std::string err = (folder.path() / "err").string();
  // Port 0 lets the system choose a free port, so the test cannot collide with another program.
  // NO_COLOR keeps colour codes out of the log lines compared below.
  const std::string command = "sleep 1 & env -u ZELTO_PORT -u ZELTO_LOG NO_COLOR=1 ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL= " + testing::test_program("zelto") +
                              " --home " + shell_quoted(home) + " serve --port 0 --ready-stdout --parent-pid $! >" +
                              shell_quoted(out) + " 2>" + shell_quoted(err);
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);
  const std::string ready = read_file(out);
  EXPECT_EQ(ready.rfind("{\"event\":\"ready\",\"port\":", 0), 0u) << ready;
  // A reported 0 would be the port that was asked for, which no client can connect to.
  EXPECT_EQ(ready.find("\"port\":0}"), std::string::npos);
  // One line in all: a program that starts serve can read a single line, and log output stays on
  // standard error.
  EXPECT_EQ(std::count(ready.begin(), ready.end(), '\n'), 1);
  const std::string log = read_file(err);
  // The port it bound, the one the readiness line gives, not the 0 it was asked for.
  const std::string port = ready.substr(ready.find("\"port\":") + 7, ready.find('}') - ready.find("\"port\":") - 7);
  // The port was cut out of the readiness line: it starts 7 characters after the start of "port":
  // and runs up to the closing brace, so {"event":"ready","port":40123} gives 40123.
  EXPECT_NE(log.find(" INFO zelto serve addr=127.0.0.1:" + port + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("parent exited; stopping pid="), std::string::npos) << log;
}

TEST(ServeEntry, APortInUseFailsBeforeTheReadinessLine) {
  TempFolder folder;
  // This socket takes the port first. Its address leaves sin_port at 0, so bind picks a free one
  // and getsockname tells which. It stays open until the program has run, or the port would be
  // free again.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On Linux a listening socket keeps its port even from a socket that sets SO_REUSEADDR, so the
  // program's bind fails either way.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // sin_port is in network byte order and has to be converted before it is used as text.
  const std::string port = std::to_string(ntohs(address.sin_port));
  ProgramRun result =
      run(folder, "", {"--home", (folder.path() / "home").string(), "serve", "--port", port, "--ready-stdout"});
  ::close(listener);
  EXPECT_EQ(result.code, 1);
  // Whoever waits for the readiness line must not see one from a serve that never listened.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Error: cannot bind 127.0.0.1:" + port +
                            ": Address already in use. Is another zelto serve running?\n"),
            std::string::npos)
      << result.err;
}

// The shell's >&- starts serve with descriptor 1 closed. An open takes the lowest free descriptor,
// so without care the first file serve opens would become its standard output and receive the
// readiness line.
TEST(ServeEntry, AClosedStandardOutputFailsTheReadinessLine) {
  TempFolder folder;
  const std::filesystem::path home = folder.path() / "home";
  const std::string err = (folder.path() / "err").string();
  // No data-folder file may take descriptor 1: the line goes nowhere, and
  // serve ends with an error instead of running on.
  const std::string command = "env -u ZELTO_PORT -u ZELTO_LOG NO_COLOR=1 ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 ZELTO_RELAY_URL= ZELTO_DEFAULT_RELAY_URL= " + testing::test_program("zelto") + " --home " +
                              shell_quoted(home.string()) + " serve --port 0 --ready-stdout >&- 2>" +
                              shell_quoted(err) + " </dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << read_file(err);
  EXPECT_NE(read_file(err).find("Error: cannot write the readiness line to standard output"), std::string::npos)
      << read_file(err);
  // Looks for the readiness text in the files directly inside home; folders are skipped and not
  // searched.
  for (const auto& entry : std::filesystem::directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find("\"event\":\"ready\""), std::string::npos) << entry.path();
  }
}

// `zelto status | head -1`: the reader has gone before the output is all
// written. The program ends as a Unix tool does, by SIGPIPE (status 141 in
// the shell), with nothing on standard error.
TEST(ProgramEntry, AClosedPipeEndsTheCommandQuietly) {
  TempFolder folder;
  const std::string home = (folder.path() / "home").string();
  std::filesystem::create_directory(home);  // a new one is announced on standard error
  const std::string err = (folder.path() / "err").string();
  // The last entry gives no command at all, only --home, so the help printed without words is
  // covered too.
  for (const std::string words : {"status", "--help", ""}) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ::close(pipe_ends[0]);  // no reader from the start: every write fails
    // The shell inherits the write end, since pipe() does not mark it close-on-exec, and >& makes
    // it the program's standard output. Standard error goes to a file that each round overwrites.
    const std::string command = "env -u ZELTO_PORT -u ZELTO_LOG ZELTO_MODELS_FETCH=0 ZELTO_MARKETPLACE_FETCH=0 " +
                                testing::test_program("zelto") + " --home " + shell_quoted(home) + " " + words +
                                " >&" + std::to_string(pipe_ends[1]) + " 2>" + shell_quoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ::close(pipe_ends[1]);
    // Two forms of the same end: if the shell replaced itself with the program, the signal shows
    // directly; if it waited for the program, it exits with 128 + 13 = 141.
    const bool by_sigpipe = (WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE);
    EXPECT_TRUE(by_sigpipe) << words << ": status " << status;
    EXPECT_EQ(read_file(err), "") << words;
  }
}

TEST(ProgramEntry, AHomeThatIsAFileIsNamedInTheError) {
  TempFolder folder;
  const std::filesystem::path file = folder.write("plain", "x");
  // The whole text is compared, with the path in it, so the user can tell which folder was meant.
  ProgramRun result = run(folder, "", {"--home", file.string(), "status"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "Error: " + file.string() + " is not a folder\n");
  // The file at that path must not be replaced or emptied by the attempt to use it as a folder.
  EXPECT_EQ(read_file(file), "x");
}

// A stack limit of 64 TiB makes every new thread ask for a stack of that
// size, which the system refuses: the runtime cannot start its workers. A
// command with tasks on the runtime stops before it touches the data folder;
// one that only reads the App needs no thread and runs.
TEST(ProgramEntry, ARuntimeWithoutThreadsStopsACommandWithTasksBeforeAnythingElse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own start-up does not fit under this stack limit";
#endif
  TempFolder folder;
  const std::string home = (folder.path() / "home").string();
  const std::string err = (folder.path() / "err").string();
  const auto run_without_threads = [&](const std::string& words) {
    // ulimit -s counts in KiB: 68719476736 is 2^36, times 1024 gives 2^46 bytes, or 64 TiB. The &&
    // keeps the program from running under the normal limit if the shell cannot set this one, and
    // exec makes the status the program's own.
    const std::string command = "ulimit -s 68719476736 && exec env -u ZELTO_PORT -u ZELTO_LOG ZELTO_MODELS_FETCH=0 "
                                "ZELTO_MARKETPLACE_FETCH=0 " +
                                testing::test_program("zelto") + " --home " + shell_quoted(home) + " " + words +
                                " >/dev/null 2>" + shell_quoted(err) + " </dev/null";
    return std::system(command.c_str());
  };
  const int stopped = run_without_threads("doctor");
  // Neither success nor the code 1 of an ordinary error: the program has to end by a signal or
  // with another code.
  EXPECT_FALSE(WIFEXITED(stopped) && (WEXITSTATUS(stopped) == 0 || WEXITSTATUS(stopped) == 1)) << "status " << stopped;
  EXPECT_EQ(read_file(err).rfind("zelto: fatal: Failed building the Runtime: ", 0), 0u) << read_file(err);
  EXPECT_FALSE(std::filesystem::exists(home));

  // Same limit and same home, which the stopped doctor did not create. status makes the folder
  // itself, so this also shows that it got past the point where doctor ended.
  const int read = run_without_threads("status");
  EXPECT_TRUE(WIFEXITED(read) && WEXITSTATUS(read) == 0) << "status " << read << ": " << read_file(err);
  EXPECT_TRUE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace zelto::cli
