#include "base/src/process/guardian.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "base/src/process/passed_descriptors.hpp"
#include "base/src/process/keeper.hpp"
#include "base/src/process/process_sweep.hpp"

namespace zelto::process {
namespace {

constexpr int kGuardianSocketFd = 3;

class Guardian {
 public:
  explicit Guardian(UniqueFd socket) : socket_(std::move(socket)) {}

  [[noreturn]] void run(pid_t parent) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_NAME, "zelto-guardian");
    signals_ = UniqueFd(open_subreaper_signal_fd());
    ::signal(SIGPIPE, SIG_IGN);
    // The parent-death signal was set before the exec; a parent that died
    // before that left this process to another one.
    if (::getppid() != parent) end_everything();
    offer_keeper();  // ready before the first command is asked for

    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        end_everything();
      }
      if (fds[1].revents != 0) on_signals();
      if (fds[0].revents != 0) on_request();
    }
  }

 private:
  void on_signals() {
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      if (info.ssi_signo != SIGCHLD) end_everything();
    }
    bool orphans = false;
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG) != 0 || ended.si_pid == 0) break;
      // A keeper exits cleanly only once its command has nothing left; any
      // other end may have left its processes here.
      if (keepers_.erase(ended.si_pid) == 0 || ended.si_code != CLD_EXITED || ended.si_status != 0) orphans = true;
    }
    if (orphans) kill_descendants(::getpid(), [&](pid_t child) { return keepers_.contains(child); });
  }

  // Each byte from the program asks for one more keeper.
  void on_request() {
    char request[64];
    const ssize_t n = ::recv(socket_.get(), request, sizeof request, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) end_everything();  // the program is gone
    for (ssize_t i = 0; i < n; ++i) offer_keeper();
  }

  // Forks a keeper, which forks the child that waits for its command, and
  // hands the program its socket; or tells the program why it could not.
  void offer_keeper() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return refuse(errno);
    UniqueFd program_side(pair[0]), keeper_side(pair[1]);
    const pid_t keeper = ::fork();
    if (keeper == 0) {
      socket_.reset();
      signals_.reset();
      program_side.reset();
      run_keeper(std::move(keeper_side));
    }
    if (keeper < 0) return refuse(errno);
    keepers_.insert(keeper);
    const std::int32_t no_error = 0;
    const int fds[] = {program_side.get()};
    send_with_descriptors(socket_.get(), std::span(reinterpret_cast<const char*>(&no_error), sizeof no_error), fds);
  }

  void refuse(int error) {
    const std::int32_t code = error;
    [[maybe_unused]] auto n = ::send(socket_.get(), &code, sizeof code, MSG_NOSIGNAL);
  }

  [[noreturn]] void end_everything() {
    socket_.reset();
    for (;;) {
      kill_descendants(::getpid());
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED) != 0 && errno == ECHILD) ::_exit(0);
    }
  }

  UniqueFd socket_;
  UniqueFd signals_;
  std::set<pid_t> keepers_;
};

// Runs before main() (and before the program's own static objects are
// built) in a process started with guardian_flag(); glibc passes the
// program's arguments to it.
[[gnu::constructor(101)]] void become_guardian_when_asked(int argc, char** argv, char**) {
  if (argc != 3 || std::strcmp(argv[1], guardian_flag()) != 0) return;
  struct stat socket_stat {};
  if (::fstat(kGuardianSocketFd, &socket_stat) != 0 || !S_ISSOCK(socket_stat.st_mode)) ::_exit(2);
  pid_t parent = 0;
  const char* text = argv[2];
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), parent);
  if (error != std::errc() || *end != '\0' || parent <= 0) ::_exit(2);
  run_guardian(UniqueFd(kGuardianSocketFd), parent);
}

}  // namespace

const char* guardian_flag() { return "--zelto-process-guardian"; }

void run_guardian(UniqueFd socket, pid_t parent) { Guardian(std::move(socket)).run(parent); }

}  // namespace zelto::process
