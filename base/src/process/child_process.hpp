// Child processes that die with their owner.
//
// Every child is started from one long-lived spawner thread (the parent-death
// signal follows the thread that forked) as the leader of its own process
// group, or of its own session with a pseudo-terminal, with the parent-death
// signal SIGKILL, default signal dispositions, an empty signal mask and no
// descriptor but its standard ones. The leader is held by a pidfd and reaped
// only when its handle goes, so its pid and group id cannot be reused while
// anyone may still signal them. Dropping the handle of a running child kills
// its whole tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/process/environment.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// How the child's standard input is connected.
enum class StdinMode : std::uint8_t { null_device, pipe };

// A pseudo-terminal size in characters.
struct TerminalSize {
  std::uint16_t columns = 120;
  std::uint16_t rows = 40;
};

struct SpawnOptions {
  std::string program;            // run as given: no PATH search
  std::vector<std::string> args;  // after argv[0], which is the program
  Environment environment;
  std::string working_dir;  // empty: this process's own
  StdinMode stdin_mode = StdinMode::null_device;
  // With a terminal, standard input, output and error are its slave side
  // and the child leads a new session; without, they are pipes (stdin as
  // `stdin_mode` says) and the child leads a new process group.
  std::optional<TerminalSize> terminal;
};

// How a process ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The parent's ends; invalid when the child has none. With a terminal,
  // `terminal` is its master side (read output, write input) and the pipes
  // are invalid.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }
  UniqueFd& terminal() { return terminal_; }

  // The exit status once the process has ended, without waiting or reaping.
  std::optional<ExitStatus> exit_status();

  // Waits for the process to end (not reaping it). Supports cancellation
  // through the awaiting coroutine's cancellation slot.
  // None when the wait was cancelled or failed.
  Task<std::optional<ExitStatus>> wait();

  // A second descriptor of the process, for a watcher that must not depend
  // on this handle staying alive (see wait_for_exit).
  UniqueFd watch() const;

  // Kills the process and all its descendants; a child that has ended is
  // left alone, its group still swept.
  void kill_tree();

 private:
  ChildProcess() = default;

 public:
  // Takes over a started child (used by the spawner).
  static ChildProcess adopt(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out, UniqueFd err, UniqueFd terminal);

 private:
  void release();

  pid_t pid_ = 0;
  UniqueFd pidfd_;
  UniqueFd stdin_, stdout_, stderr_, terminal_;
  std::optional<ExitStatus> status_;
};

// Waits until the process behind the pidfd (a ChildProcess::watch()) has
// ended, without reaping it. False when the wait was cancelled or failed.
// Supports cancellation through the awaiting coroutine's cancellation slot.
Task<bool> wait_for_exit(UniqueFd pidfd);

// Starts the program; blocks until the child has started or failed to
// (the failure carries the system's error text, as strerror gives it).
Result<ChildProcess> spawn_blocking(const SpawnOptions& options);

// The same, waiting on the spawner thread without blocking the caller.
Task<Result<ChildProcess>> spawn(SpawnOptions options);

}  // namespace zelto::process
