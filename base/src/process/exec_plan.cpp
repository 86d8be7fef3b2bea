#include "base/src/process/exec_plan.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/src/process/unique_fd.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zelto::process {
namespace {

// Puts `fd` at `target` for exec; dup2 onto itself would keep close-on-exec.
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

}  // namespace

void exec_planned(const ExecPlan& plan, pid_t parent, int report_fd) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  auto fail_with = [&](int error) {
    [[maybe_unused]] auto n = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  if (plan.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) fail_with(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent is gone already
  }
  if (plan.session_with_terminal) {
    if (::setsid() < 0) fail_with(errno);
    if (::ioctl(plan.standard[0], TIOCSCTTY, 0) != 0) fail_with(errno);
  } else {
    if (::setpgid(0, 0) != 0) fail_with(errno);
  }
  // The extra descriptor first: it may sit where a standard one goes.
  if (plan.extra >= 0) {
    const int moved = ::fcntl(plan.extra, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) fail_with(errno);
    for (int i = 0; i < 3; ++i) place(plan.standard[i], i);
    place(moved, 3);
  } else {
    for (int i = 0; i < 3; ++i) place(plan.standard[i], i);
  }
  if (plan.working_dir != nullptr && plan.working_dir[0] != '\0' && ::chdir(plan.working_dir) != 0) fail_with(errno);
  ::close_range(plan.extra >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_with(errno);
  ::_exit(127);
}

namespace {

struct ChildStart {
  const ExecPlan* plan;
  pid_t parent;
  int report_fd;
};

int child_main(void* argument) {
  const auto* start = static_cast<const ChildStart*>(argument);
  exec_planned(*start->plan, start->parent, start->report_fd);
}

constexpr std::size_t kChildStackSize = 64 * 1024;

}  // namespace

Started start_program(const ExecPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  UniqueFd report_read(report[0]), report_write(report[1]);

  // Signals stay blocked meanwhile: no handler of this process may run in
  // the child before it has reset them.
  ChildStart start{&plan, ::getpid(), report_write.get()};
  std::vector<char> stack(kChildStackSize);
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps its own state in the shared memory, which a child
  // running on it would corrupt: there the child gets a copy.
  const pid_t pid = ::fork();
  if (pid == 0) child_main(&start);
#else
  const pid_t pid = ::clone(&child_main, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
#endif
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return {-1, clone_error};

  report_write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) {
    ::waitpid(pid, nullptr, 0);
    return {-1, child_error};
  }
  return {pid, 0};
}

}  // namespace zelto::process
