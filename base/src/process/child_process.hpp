// Child processes that die with their owner, together with everything they
// start.
//
// Each program is started by a keeper of its own, a subreaper forked by this
// program's process guardian (see keeper.hpp and guardian.hpp), as the
// leader of its own process group, or of its own session with a
// pseudo-terminal, with default signal dispositions, an empty signal mask
// and no descriptor but its standard ones. The handle holds the keeper's
// socket: dropping the handle ends the program and every process it
// started, however they detached, and so does the end of this program in
// any way, kill -9 and crashes included, since the kernel then closes the
// socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/process/confinement.hpp"
#include "base/src/process/environment.hpp"
#include "base/src/process/keeper_protocol.hpp"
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
  // The program runs confined so, or does not run at all.
  std::optional<Confinement> confinement;
  // What the program reads on its descriptor 3 (a memory file read from its
  // start); empty: no descriptor 3.
  std::string descriptor_3;
  // The program starts in namespaces of its own whose mounts are as this
  // confinement says, the folders around its missing hidden places showing
  // only what they held (see bubblewrap_mounts.hpp), or does not start at
  // all: for bubblewrap, which confines the rest.
  std::optional<Confinement> mounts_for_bubblewrap;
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

  // The exit status once the process has ended, without waiting.
  std::optional<ExitStatus> exit_status();
  // Whether it has ended: its status is known, or its keeper went without
  // one (it was killed), which leaves nothing running.
  bool has_ended();

  // Waits for the process to end. Supports cancellation through the
  // awaiting coroutine's cancellation slot.
  // None when the wait was cancelled or failed.
  Task<std::optional<ExitStatus>> wait();

  // A second descriptor of the keeper's socket, for a watcher that must not
  // depend on this handle staying alive (see wait_for_exit). It does not
  // keep the process alive once the handle goes.
  UniqueFd watch() const;

  // Kills the process and every process it started, wherever they went;
  // exit_status() and wait() then give the signal. Returns at once.
  void kill_tree();

 private:
  ChildProcess() = default;

 public:
  // Takes over a started child (used by the spawner), then what its keeper
  // said after the pid.
  static ChildProcess adopt(pid_t pid, UniqueFd keeper, UniqueFd in, UniqueFd out, UniqueFd err, UniqueFd terminal);
  void take_reports(FrameReader reports, const std::vector<Frame>& frames);

 private:
  void release();
  void note(const std::vector<Frame>& frames);

  pid_t pid_ = 0;
  UniqueFd keeper_;
  FrameReader reports_{kMaxReplyPayload};  // what the keeper said so far
  UniqueFd stdin_, stdout_, stderr_, terminal_;
  std::optional<ExitStatus> status_;
};

// Waits until the keeper behind a ChildProcess::watch() has something to
// report (the process has ended), or is gone; the caller then asks
// has_ended() and waits again when that is false. False when the wait was
// cancelled or failed. Supports cancellation through the awaiting
// coroutine's cancellation slot.
Task<bool> wait_for_exit(UniqueFd watched);

// Starts the program; blocks until the child has started or failed to
// (the failure carries the system's error text, as strerror gives it).
Result<ChildProcess> spawn_blocking(const SpawnOptions& options);

// The same without blocking the calling thread.
Task<Result<ChildProcess>> spawn(SpawnOptions options);

}  // namespace zelto::process
