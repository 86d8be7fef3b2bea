// One command through a bot's command path beside the bash tool alone: the
// tool with the Runner's session host (a terminal session, its watcher
// writing the command card into the store, the tool's progress updates
// taken by a sink that keeps the latest, as the turn's event channel does)
// against the plain tool that pipes the command. Beside them, the floor
// that a terminal sets: the same command on a terminal of ours, its output
// read by a bare loop and thrown away (with the bytes the kernel gives a
// read). The target is the card path's own work, its time over that bare
// reader's (at most 1.2, "MISSED" when over): a terminal hands its reader
// what its line discipline holds, about 4 KiB a read, where a pipe gives
// tens of KiB, so the bare reader alone takes several times the piped tool
// and no reader of a terminal can come near it.
// On a shared machine one run of either side moves by a factor of two or
// three from one minute to the next, so the figure is taken in rounds: each
// round runs the card path and the bare reader back to back, taking turns
// at which goes first, in the one process (so pinned alike), and the ratio
// is the median of the rounds' own ratios; the medians of each side's times
// are printed beside it, and the median of the rounds' ratios of this
// process's processor time (which waiting for a core does not move, though
// it leaves out the command's own). A first round of each side, not counted, warms
// the page cache, the allocator and the store. Last, after the rounds,
// `script -q -c`, a program that also reads the command's terminal and
// copies it out (here to /dev/null), timed once (it takes many times as
// long as the rest):
//   build/benchmarks/command_card_bench ['yes | head -c 1G' [ROUNDS]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// This process's processor time so far, all its threads, user and system.
double processor_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct CardRun {
  double seconds = 0;
  double processor = 0;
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
  const double processor_before = processor_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto output = runtime.block_on(tool.execute("call-1", arguments(command), CancellationToken(), sink));
  CardRun run;
  run.seconds = seconds_since(start);
  run.processor = processor_seconds() - processor_before;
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
  double processor = 0;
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
  const double processor_before = processor_seconds();
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0; ++run.reads)
    run.bytes += static_cast<std::size_t>(got);
  const double seconds = seconds_since(start);
  run.processor = processor_seconds() - processor_before;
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

std::string listed(const std::vector<double>& values, const char* format) {
  std::string text;
  char one[32];
  for (const double value : values) {
    std::snprintf(one, sizeof one, format, value);
    if (!text.empty()) text += ' ';
    text += one;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "yes | head -c 1G";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  zelto::testing::ScopedTmpdir tmpdir;
  Runtime runtime;
  std::vector<double> card_times, plain_times, terminal_times, ratios, processor_ratios;
  CardRun last;
  TerminalRun last_terminal;
  double script_peer = -1;
  for (int round = -1; round < rounds; ++round) {
    double card = -1, terminal = -1, card_processor = 0, terminal_processor = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        last = run_through_card(runtime, tmpdir.str(), command);
        if (!last.ok) {
          std::fprintf(stderr, "the command failed through the card path\n");
          return 1;
        }
        card = last.seconds;
        card_processor = last.processor;
      } else {
        last_terminal = run_bare_terminal(runtime, tmpdir.str(), command);
        if (last_terminal.seconds < 0) {
          std::fprintf(stderr, "the command failed on the bare terminal\n");
          return 1;
        }
        terminal = last_terminal.seconds;
        terminal_processor = last_terminal.processor;
      }
    }
    if (round < 0) continue;
    card_times.push_back(card);
    terminal_times.push_back(terminal);
    ratios.push_back(card / terminal);
    if (terminal_processor > 0) processor_ratios.push_back(card_processor / terminal_processor);
    const double plain = run_plain(runtime, tmpdir.str(), command);
    if (plain < 0) {
      std::fprintf(stderr, "the command failed through the plain tool\n");
      return 1;
    }
    plain_times.push_back(plain);
  }
  if (::access("/usr/bin/script", X_OK) == 0) script_peer = run_script_peer(tmpdir.str(), command);
  const double card = median(card_times), plain = median(plain_times), terminal = median(terminal_times);
  std::printf("command: %s, %d rounds, the card path and the bare reader taking turns at going first\n",
              command.c_str(), rounds);
  std::printf("through the card path: %.3f s median (runs: %s), %zu card writes, %zu tool updates in the last\n", card,
              listed(card_times, "%.3f").c_str(), last.card_writes, last.updates);
  std::printf("bash tool alone:       %.3f s median (runs: %s)\n", plain, listed(plain_times, "%.3f").c_str());
  std::printf("bare terminal reader:  %.3f s median (runs: %s), %.0f bytes a read on average in the last\n", terminal,
              listed(terminal_times, "%.3f").c_str(),
              last_terminal.reads == 0 ? 0.0 : static_cast<double>(last_terminal.bytes) / last_terminal.reads);
  constexpr double target = 1.2;
  const double own = median(ratios);
  std::printf("card path / bare terminal, median of the rounds' ratios: %.2f (target <= %.1f)%s (rounds: %s); card "
              "path / bash tool: %.2f, bare terminal / bash tool: %.2f (the terminal's floor)\n",
              own, target, own > target ? " MISSED" : "", listed(ratios, "%.2f").c_str(), card / plain,
              terminal / plain);
  if (!processor_ratios.empty()) {
    std::printf("processor time of this process, card path / bare terminal, median of the rounds: %.2f (rounds: %s)\n",
                median(processor_ratios), listed(processor_ratios, "%.2f").c_str());
  }
  if (script_peer > 0) {
    std::printf("script -q -c:          %.3f s (one run); card path / script: %.2f\n", script_peer, card / script_peer);
  } else {
    std::printf("script -q -c: not run (/usr/bin/script is missing or failed)\n");
  }
  return 0;
}
