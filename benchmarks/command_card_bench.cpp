// One command through a bot's command path beside the bash tool alone: the
// tool with the Runner's session host (a terminal session, its watcher
// writing the command card into the store, the tool's progress updates
// taken by a sink that keeps the latest, as the turn's event channel does)
// against the plain tool that pipes the command. Alternates the two three
// times and prints the median wall times and the card writes of the last
// run. Beside them, the floor that a terminal sets: the same command on a
// terminal of ours, its output read by a bare loop and thrown away (with
// the bytes the kernel gives a read). The target is the card path's own
// work, its time over that bare reader's (at most 1.2, "MISSED" when over):
// a terminal hands its reader what its line discipline holds, about 4 KiB a
// read, where a pipe gives tens of KiB, so the bare reader alone takes
// several times the piped tool and no reader of a terminal can come near
// it. Last, `script -q -c`, a program that also reads the command's
// terminal and copies it out (here to /dev/null), timed once, in the first
// round (it takes many times as long as the rest):
//   build/benchmarks/command_card_bench ['yes | head -c 1G']
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/src/tools/bash_tool.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/json/value.hpp"
#include "base/src/process/child_process.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "runner/tests/support/command_run_fixture.hpp"

namespace {

using namespace zelto;

json::Value arguments(const std::string& command) {
  json::Object object;
  object.set("command", json::Value(command));
  object.set("description", "benchmark");
  return object;
}

// What the turn does with a progress update of the bash tool: the update
// is handed on, the latest one kept.
struct LatestUpdate {
  agent::ToolResult latest;
  std::size_t count = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CardRun {
  double seconds = 0;
  std::size_t card_writes = 0;
  std::size_t updates = 0;
  bool ok = false;
};

CardRun run_through_card(Runtime& runtime, const std::string& folder, const std::string& command) {
  zelto::testing::CommandRunFixture f;
  f.put_card("card");
  command_runs::register_command_card(f.app(), "c1", "b1", "call-1", "card");
  auto host = std::make_shared<command_runs::CommandSessionHost>(f.fixture.shared_app(), "c1", "b1", runtime.executor());
  const tools::BashTool tool = tools::new_bash_tool_with_host(folder, host, std::chrono::seconds(1));
  auto updates = std::make_shared<LatestUpdate>();
  auto sink = std::make_shared<const agent::ToolUpdateSink>([updates](agent::ToolResult update) {
    ++updates->count;
    updates->latest = std::move(update);
  });
  f.take_card_writes();
  const auto start = std::chrono::steady_clock::now();
  auto output = runtime.block_on(tool.execute("call-1", arguments(command), CancellationToken(), sink));
  CardRun run;
  run.seconds = seconds_since(start);
  run.ok = output.ok();
  run.updates = updates->count;
  command_runs::stop_command_sessions_on_quit(f.app());
  run.card_writes = f.take_card_writes();
  return run;
}

double run_plain(Runtime& runtime, const std::string& folder, const std::string& command) {
  const tools::BashTool tool = tools::new_bash_tool(folder);
  const auto start = std::chrono::steady_clock::now();
  auto output = runtime.block_on(tool.execute("bench", arguments(command), CancellationToken(), agent::no_tool_updates()));
  const double seconds = seconds_since(start);
  return output.ok() ? seconds : -1;
}

struct TerminalRun {
  double seconds = -1;
  std::size_t bytes = 0;
  std::size_t reads = 0;
};

// The command on a terminal set up as the bash tool's sessions have it,
// its output read until the terminal closes, 64 KiB asked of each read; no
// session, watcher or card.
TerminalRun run_bare_terminal(Runtime& runtime, const std::string& folder, const std::string& command) {
  process::SpawnOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", command};
  options.environment = process::Environment::inherited();
  options.working_dir = folder;
  options.terminal = process::TerminalSize{120, 40};
  TerminalRun run;
  auto child = runtime.block_on(process::spawn(std::move(options)));
  if (!child) return run;
  const auto start = std::chrono::steady_clock::now();
  const int fd = child->terminal().get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<char> buffer(65536);
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0; ++run.reads)
    run.bytes += static_cast<std::size_t>(got);
  const double seconds = seconds_since(start);
  const auto status = runtime.block_on(child->wait());
  if (status && status->code == 0) run.seconds = seconds;
  return run;
}

// `script -q -c COMMAND /dev/null`, its copy of the terminal's output sent
// to /dev/null and its input at end of file; -1 when it failed.
double run_script_peer(const std::string& folder, const std::string& command) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> words = {"/usr/bin/script", "-q", "-c", command, "/dev/null"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "yes | head -c 1G";
  zelto::testing::ScopedTmpdir tmpdir;
  Runtime runtime;
  std::vector<double> card_times, plain_times, terminal_times;
  CardRun last;
  TerminalRun last_terminal;
  double script_peer = -1;
  for (int round = 0; round < 3; ++round) {
    last = run_through_card(runtime, tmpdir.str(), command);
    if (!last.ok) {
      std::fprintf(stderr, "the command failed through the card path\n");
      return 1;
    }
    card_times.push_back(last.seconds);
    const double plain = run_plain(runtime, tmpdir.str(), command);
    if (plain < 0) {
      std::fprintf(stderr, "the command failed through the plain tool\n");
      return 1;
    }
    plain_times.push_back(plain);
    last_terminal = run_bare_terminal(runtime, tmpdir.str(), command);
    if (last_terminal.seconds < 0) {
      std::fprintf(stderr, "the command failed on the bare terminal\n");
      return 1;
    }
    terminal_times.push_back(last_terminal.seconds);
    if (round == 0 && ::access("/usr/bin/script", X_OK) == 0) script_peer = run_script_peer(tmpdir.str(), command);
  }
  const double card = median(card_times), plain = median(plain_times), terminal = median(terminal_times);
  std::printf("command: %s\n", command.c_str());
  std::printf("through the card path: %.3f s (runs: %.3f %.3f %.3f), %zu card writes, %zu tool updates\n", card,
              card_times[0], card_times[1], card_times[2], last.card_writes, last.updates);
  std::printf("bash tool alone:       %.3f s (runs: %.3f %.3f %.3f)\n", plain, plain_times[0], plain_times[1],
              plain_times[2]);
  std::printf("bare terminal reader:   %.3f s (runs: %.3f %.3f %.3f), %.0f bytes a read on average in the last\n",
              terminal, terminal_times[0], terminal_times[1], terminal_times[2],
              last_terminal.reads == 0 ? 0.0 : static_cast<double>(last_terminal.bytes) / last_terminal.reads);
  constexpr double target = 1.2;
  const double own = card / terminal;
  std::printf("card path / bare terminal: %.2f (target <= %.1f)%s; card path / bash tool: %.2f, bare terminal / "
              "bash tool: %.2f (the terminal's floor)\n",
              own, target, own > target ? " MISSED" : "", card / plain, terminal / plain);
  if (script_peer > 0) {
    std::printf("script -q -c:           %.3f s (one run); card path / script: %.2f\n", script_peer, card / script_peer);
  } else {
    std::printf("script -q -c: not run (/usr/bin/script is missing or failed)\n");
  }
  return 0;
}
