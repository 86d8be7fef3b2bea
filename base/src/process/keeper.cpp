#include "base/src/process/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/bubblewrap_mounts.hpp"
#include "base/src/process/confine_self.hpp"
#include "base/src/process/exec_plan.hpp"
#include "base/src/process/keeper_protocol.hpp"
#include "base/src/process/passed_descriptors.hpp"
#include "base/src/process/process_sweep.hpp"

namespace zelto::process {
namespace {

// A memory file holding `bytes`, read from its start; invalid with errno
// on a failure.
UniqueFd memory_file_holding(std::string_view bytes) {
  UniqueFd fd(::memfd_create("zelto-descriptor-3", MFD_CLOEXEC));
  if (!fd) return fd;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return UniqueFd();
  return fd;
}

// The keeper's child until its exec: takes the start frame and its
// descriptors, tells the pid, confines itself or arranges the mounts for
// bubblewrap when asked to (handing its mount namespace to the keeper over
// `exec_link`), and becomes the command.
[[noreturn]] void start_command(const UniqueFd& control, const UniqueFd& exec_link, pid_t keeper) {
  std::vector<UniqueFd> fds;
  const std::optional<Frame> frame = read_frame(control.get(), kMaxStartPayload, &fds);
  if (!frame || frame->kind != FrameKind::start || fds.empty()) ::_exit(0);  // the owner went first
  const int report = fds.front().get();
  auto refuse = [&](int error) {
    [[maybe_unused]] auto n = ::write(report, &error, sizeof error);
    ::_exit(127);
  };
  const std::optional<StartRequest> request = decode_start(frame->payload);
  const std::size_t standard = request && request->terminal ? 2u : 4u;
  if (!request || fds.size() != standard + (request->read_rules_late ? 1u : 0u)) refuse(EINVAL);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request->program.c_str()));
  for (const std::string& arg : request->args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request->environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  ExecPlan plan;
  plan.program = request->program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  for (int i = 0; i < 3; ++i) plan.standard[i] = fds[request->terminal ? 1 : 1 + i].get();
  plan.session_with_terminal = request->terminal;
  plan.working_dir = request->working_dir.c_str();
  UniqueFd descriptor_3;
  if (!request->descriptor_3.empty()) {
    descriptor_3 = memory_file_holding(request->descriptor_3);
    if (!descriptor_3) refuse(errno);
    plan.extra = descriptor_3.get();
  }
  // Should the keeper die, the shell goes at once; what it started comes
  // to the guardian, which ends it.
  plan.death_signal = SIGKILL;
  // Written before the exec: the owner reads it once the report pipe has
  // closed, with no wait of its own for it.
  if (!write_frame(control.get(), FrameKind::started, encode_int(::getpid()))) ::_exit(0);
  UniqueFd mounts;
  if (request->confinement) {
    ReadRulesAhead ahead;
    if (request->read_rules_late) ahead = {fds.back().get(), &*request->read_rules_late};
    if (const int error = confine_self(*request->confinement, mounts, ahead); error != 0) refuse(error);
  } else if (request->mounts_for_bubblewrap) {
    if (const int error = arrange_mounts_for_bubblewrap(*request->mounts_for_bubblewrap, mounts); error != 0)
      refuse(error);
  }
  if (mounts) {
    const char byte = 0;
    const int passed[] = {mounts.get()};
    if (send_with_descriptors(exec_link.get(), std::span<const char>(&byte, 1), passed) != 1) refuse(errno);
  }
  exec_planned(plan, keeper, report);
}

class Keeper {
 public:
  explicit Keeper(UniqueFd control) : control_(std::move(control)), reader_(kMaxReplyPayload) {}

  [[noreturn]] void run() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "zelto-keeper");
    signals_ = UniqueFd(open_subreaper_signal_fd());  // a polite kill of the keeper ends its tree
    // The child's end closes on its exec.
    int exec_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, exec_pair) != 0) ::_exit(1);
    UniqueFd exec_closed(exec_pair[0]), exec_open(exec_pair[1]);
    const pid_t keeper = ::getpid();
    shell_ = ::fork();
    if (shell_ == 0) {
      signals_.reset();
      exec_closed.reset();
      start_command(control_, exec_open, keeper);
    }
    if (shell_ < 0) ::_exit(1);
    exec_open.reset();
    await_exec(exec_closed);
    watch();
  }

 private:
  // Until the child has exec'd (or ended) it alone reads the socket. A
  // confined child hands over its mount namespace first.
  void await_exec(const UniqueFd& exec_closed) {
    for (;;) {
      pollfd fds[2] = {{exec_closed.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        end_everything();
      }
      if (fds[1].revents != 0) drain_signals();
      if (fds[0].revents == 0) continue;
      char byte;
      std::vector<UniqueFd> passed;
      if (receive_with_descriptors(exec_closed.get(), std::span<char>(&byte, 1), passed) <= 0) return;
      for (UniqueFd& fd : passed) held_mounts_ = std::move(fd);
    }
  }

  // Ending signals end the tree; SIGCHLD is left to the reaping.
  void drain_signals() {
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      if (info.ssi_signo != SIGCHLD) end_everything();
    }
  }

  // Reaps every child that has ended, reporting the shell; false once no
  // child is left.
  bool reap_ended() {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) return errno != ECHILD;
      if (info.si_pid == 0) return true;
      report_if_shell(info);
    }
  }

  void report_if_shell(const siginfo_t& info) {
    if (info.si_pid != shell_ || shell_reported_) return;
    shell_reported_ = true;
    const ExitReport report{info.si_code != CLD_EXITED, info.si_status};
    write_frame(control_.get(), FrameKind::exited, encode_exit(report));
    // Only now, with the owner told: its unmounting takes milliseconds.
    held_mounts_.reset();
  }

  // Kills the whole tree and reaps it; orphans of what the sweep missed come
  // here as their parents die, so it sweeps again until no child is left.
  [[noreturn]] void end_everything() {
    for (;;) {
      kill_descendants(::getpid());
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED) != 0) {
        if (errno == EINTR) continue;
        ::_exit(0);  // ECHILD: nothing is left
      }
      report_if_shell(info);
      if (!reap_ended()) ::_exit(0);
    }
  }

  [[noreturn]] void watch() {
    for (;;) {
      if (!reap_ended()) ::_exit(0);  // the command ended with all it started
      pollfd fds[2] = {{control_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        end_everything();
      }
      if (fds[1].revents != 0) drain_signals();
      if (fds[0].revents != 0) {
        for (const Frame& frame : reader_.read_available(control_.get())) {
          if (frame.kind == FrameKind::kill) end_everything();
        }
        if (reader_.closed()) end_everything();
      }
    }
  }

  UniqueFd control_;
  UniqueFd signals_;
  FrameReader reader_;
  pid_t shell_ = 0;
  bool shell_reported_ = false;
  // A confined command's mount namespace, so that its end does not wait
  // for the whole tree to be unmounted.
  UniqueFd held_mounts_;
};

}  // namespace

void run_keeper(UniqueFd control) { Keeper(std::move(control)).run(); }

}  // namespace zelto::process
