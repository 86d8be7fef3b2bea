// Everything a child starts ends with its handle, its kill and the program
// that holds it, however it detached.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/process/child_process.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/process_sweep.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/child_test_run.hpp"

namespace zelto::process {
namespace {

constexpr const char* kOwnerCommandVariable = "ZELTO_TEST_TREE_OWNER_COMMAND";

SpawnOptions bash_spawn(std::string command) { return testing::bash_options(std::move(command)); }

// Every way a command can leave its shell behind, each printing the pid that
// must end with it: a background job, nohup, an ignored hangup, a session of
// its own, and a double fork into a new session whose middle process has
// exited (what daemon(3) does).
constexpr const char* kDetachers =
    "sleep 300 & echo pid $!; "
    "nohup sleep 301 >/dev/null 2>&1 & echo pid $!; "
    "(trap '' HUP; exec sleep 302) & echo pid $!; "
    "setsid sleep 303 & echo pid $!; "
    "(setsid sleep 304 & echo pid $!); ";
constexpr std::size_t kDetached = 5;

// Whole lines that start with "pid ", until `count` of them have arrived
// or the output ends.
std::vector<pid_t> read_pids(int fd, std::size_t count) {
  std::vector<pid_t> pids;
  std::string line;
  char c;
  while (pids.size() < count && ::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.starts_with("pid ")) pids.push_back(std::stoi(line.substr(4)));
    line.clear();
  }
  return pids;
}

// The command printing its own pid and those of its detached processes,
// each on a line "pid {n}", then `rest`.
std::string tree_command(const std::string& rest) {
  return "echo pid $$; " + std::string(kDetachers) + rest;
}

struct Members {
  std::vector<UniqueFd> pidfds;
  bool all_started(std::size_t count) const {
    if (pidfds.size() != count) return false;
    for (const UniqueFd& fd : pidfds) {
      if (!fd) return false;
    }
    return true;
  }
};

Members watch_pids(const std::vector<pid_t>& pids) {
  Members members;
  for (pid_t pid : pids) members.pidfds.emplace_back(open_pidfd(pid));
  return members;
}

// Whether each process has ended (a zombie counts) within the time.
bool all_end_within(const Members& members, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const UniqueFd& fd : members.pidfds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ended{fd.get(), POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0))) != 1) return false;
  }
  return true;
}

bool any_ended(const Members& members) {
  for (const UniqueFd& fd : members.pidfds) {
    pollfd ended{fd.get(), POLLIN, 0};
    if (::poll(&ended, 1, 0) == 1) return true;
  }
  return false;
}

std::optional<ExitStatus> wait_for_exit(ChildProcess& child) { return testing::wait_for_child(child); }

using testing::parent_of;

TEST(ProcessTree, EndsWithItsKillAndItsHandle) {
  enum class End { kill, drop, drop_after_the_shell_exited, keeper_killed };
  struct Case {
    const char* name;
    End end;
  } const cases[] = {
      {"kill_tree", End::kill},
      {"the handle dropped", End::drop},
      {"the handle of an ended shell dropped", End::drop_after_the_shell_exited},
      {"the keeper killed", End::keeper_killed},
  };
  for (const Case& c : cases) {
    const bool shell_exits = c.end == End::drop_after_the_shell_exited;
    // A shell that is to exit waits for a line first, so that it is still
    // there when its pid is watched.
    SpawnOptions options = bash_spawn(tree_command(shell_exits ? "read -r _; exit 0" : "while :; do :; done"));
    options.stdin_mode = StdinMode::pipe;
    auto child = spawn_blocking(std::move(options));
    ASSERT_TRUE(child) << child.error().message();
    Members members = watch_pids(read_pids(child->stdout_pipe().get(), kDetached + 1));
    ASSERT_TRUE(members.all_started(kDetached + 1)) << c.name;
    if (shell_exits) {
      ASSERT_EQ(::write(child->stdin_pipe().get(), "\n", 1), 1) << c.name;
    }
    switch (c.end) {
      case End::kill:
        child->kill_tree();
        EXPECT_EQ(wait_for_exit(*child), (ExitStatus{{}, SIGKILL})) << c.name;
        break;
      case End::drop: {
        ChildProcess dropped = std::move(*child);
        break;
      }
      case End::drop_after_the_shell_exited: {
        EXPECT_EQ(wait_for_exit(*child), (ExitStatus{0, {}})) << c.name;
        // What the shell left keeps running while its handle is held.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        members.pidfds.erase(members.pidfds.begin());  // the shell itself
        EXPECT_FALSE(any_ended(members)) << c.name;
        ChildProcess dropped = std::move(*child);
        break;
      }
      case End::keeper_killed:
        ASSERT_EQ(::kill(parent_of(child->pid()), SIGKILL), 0) << c.name;
        // The keeper went without a word: there is no status to give.
        EXPECT_EQ(wait_for_exit(*child), std::nullopt) << c.name;
        break;
    }
    EXPECT_TRUE(all_end_within(members, std::chrono::seconds(2))) << c.name;
  }
}

// In the child: holds a tree and forwards its pid lines until it is killed.
ZELTO_CHILD_BODY(ProcessTreeHolder) {
  const char* command = std::getenv(kOwnerCommandVariable);
  ASSERT_NE(command, nullptr);
  auto child = spawn_blocking(bash_spawn(command));
  ASSERT_TRUE(child);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
    if (n <= 0) break;
    [[maybe_unused]] auto written = ::write(1, buffer, static_cast<std::size_t>(n));
  }
  ::pause();
}

TEST(ProcessTree, EndsWithTheProgramThatHoldsIt) {
  for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    testing::StartedChild owner = testing::start_child_body(
        "ProcessTreeHolder",
        {std::string(kOwnerCommandVariable) + "=" + tree_command("exec >/dev/null; while :; do :; done")});
    ASSERT_GT(owner.pid, 0);
    Members members = watch_pids(read_pids(owner.output.get(), kDetached + 1));
    ASSERT_TRUE(members.all_started(kDetached + 1)) << strsignal(signal);
    ASSERT_EQ(::kill(owner.pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(owner.pid, &status, 0), owner.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(all_end_within(members, std::chrono::seconds(2))) << strsignal(signal);
  }
}

// A command started and waited on; its keeper's parent while it ran.
struct Started {
  std::optional<ExitStatus> status;
  pid_t keeper_parent = 0;
};
Started run_one() {
  auto child = spawn_blocking(bash_spawn("echo started; exec sleep 300"));
  if (!child) return {};
  char c;
  if (::read(child->stdout_pipe().get(), &c, 1) != 1) return {};
  const pid_t keeper_parent = parent_of(parent_of(child->pid()));
  child->kill_tree();
  return {wait_for_exit(*child), keeper_parent};
}

TEST(ProcessTree, ANewGuardianTakesOverWhenOneIsKilled) {
  auto first = spawn_blocking(bash_spawn("echo pid $$; sleep 300"));
  ASSERT_TRUE(first);
  Members running = watch_pids(read_pids(first->stdout_pipe().get(), 1));
  const pid_t keeper = parent_of(first->pid());
  const pid_t guardian = parent_of(keeper);
  ASSERT_EQ(parent_of(guardian), ::getpid()) << "the guardian is this process's child";
  ASSERT_EQ(::kill(guardian, SIGKILL), 0);

  // The keeper the dead guardian had readied may still serve one command;
  // the one after comes from a new guardian.
  EXPECT_EQ(run_one().status, (ExitStatus{{}, SIGKILL}));
  const Started later = run_one();
  EXPECT_EQ(later.status, (ExitStatus{{}, SIGKILL}));
  EXPECT_NE(later.keeper_parent, guardian);
  EXPECT_EQ(parent_of(later.keeper_parent), ::getpid());

  // The command started before still answers to its handle.
  first->kill_tree();
  EXPECT_EQ(wait_for_exit(*first), (ExitStatus{{}, SIGKILL}));
  EXPECT_TRUE(all_end_within(running, std::chrono::seconds(2)));
}

}  // namespace
}  // namespace zelto::process
