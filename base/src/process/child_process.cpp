#include "base/src/process/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <memory>

#include "base/src/process/kill_tree.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/spawner.hpp"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zelto::process {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

constexpr int kOutputPipeSize = 1 << 20;

// The descriptors of the child's side, and the parent's ends kept apart.
struct Plumbing {
  UniqueFd child_in, child_out, child_err;  // the terminal's slave side for all three
  UniqueFd parent_in, parent_out, parent_err, master;
};

Result<Plumbing> make_plumbing(const SpawnOptions& options) {
  Plumbing p;
  if (options.terminal) {
    p.master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!p.master || ::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0)
      return fail(system_error_text(errno));
    char name[128];
    if (::ptsname_r(p.master.get(), name, sizeof name) != 0) return fail(system_error_text(errno));
    p.child_in.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!p.child_in) return fail(system_error_text(errno));
    winsize size{};
    size.ws_col = options.terminal->columns;
    size.ws_row = options.terminal->rows;
    ::ioctl(p.child_in.get(), TIOCSWINSZ, &size);
    return p;
  }
  int fds[2];
  if (options.stdin_mode == StdinMode::pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    p.child_in.reset(fds[0]);
    p.parent_in.reset(fds[1]);
  } else {
    p.child_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!p.child_in) return fail(system_error_text(errno));
  }
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  p.parent_out.reset(fds[0]);
  p.child_out.reset(fds[1]);
  // A larger pipe lets a chatty command write on while its reader works,
  // with fewer switches between the two; the default stays where the
  // system refuses.
  ::fcntl(p.parent_out.get(), F_SETPIPE_SZ, kOutputPipeSize);
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  p.parent_err.reset(fds[0]);
  p.child_err.reset(fds[1]);
  return p;
}

// Puts `fd` at `target` for exec; dup2 onto itself would keep close-on-exec.
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const SpawnOptions& options, const Plumbing& p, pid_t parent, int report_fd,
                             char* const* argv, char* const* envp) {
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
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
  if (::getppid() != parent) ::_exit(127);  // the parent is gone already

  if (options.terminal) {
    if (::setsid() < 0) fail_with(errno);
    if (::ioctl(p.child_in.get(), TIOCSCTTY, 0) != 0) fail_with(errno);
    place(p.child_in.get(), 0);
    place(p.child_in.get(), 1);
    place(p.child_in.get(), 2);
  } else {
    if (::setpgid(0, 0) != 0) fail_with(errno);
    place(p.child_in.get(), 0);
    place(p.child_out.get(), 1);
    place(p.child_err.get(), 2);
  }
  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) fail_with(errno);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(options.program.c_str(), argv, envp);
  fail_with(errno);
  ::_exit(127);
}

struct ChildStart {
  const SpawnOptions* options;
  const Plumbing* plumbing;
  pid_t parent;
  int report_fd;
  char* const* argv;
  char* const* envp;
};

constexpr std::size_t kChildStackSize = 64 * 1024;

int child_main(void* argument) {
  const auto* start = static_cast<const ChildStart*>(argument);
  exec_child(*start->options, *start->plumbing, start->parent, start->report_fd, start->argv, start->envp);
}

// Runs on the spawner thread.
Result<ChildProcess> start_child(const SpawnOptions& options) {
  // Everything the child needs is allocated before the fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : options.environment.entries()) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  auto plumbing = make_plumbing(options);
  if (!plumbing) return std::move(plumbing).error();
  Plumbing& p = *plumbing;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);

  // The child shares this thread's memory until it execs (as posix_spawn
  // does), so starting costs no copy of the page tables. Signals stay
  // blocked meanwhile: no handler of this process may run in the child
  // before it has reset them.
  ChildStart start{&options, &p, ::getpid(), report_write.get(), argv.data(), envp.data()};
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
  if (pid < 0) return fail(system_error_text(clone_error));

  report_write.reset();
  p.child_in.reset();
  p.child_out.reset();
  p.child_err.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) {
    ::waitpid(pid, nullptr, 0);
    return fail(system_error_text(child_error));
  }
  // Nothing else reaps our children, so the pid stays ours until we do.
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(system_error_text(error));
  }
  return ChildProcess::adopt(pid, std::move(pidfd), std::move(p.parent_in), std::move(p.parent_out),
                             std::move(p.parent_err), std::move(p.master));
}

}  // namespace

Result<ChildProcess> spawn_blocking(const SpawnOptions& options) {
  // A mutex and condition rather than a future: the sanitizers see the
  // hand-over through them.
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<ChildProcess>> result;
  Spawner::instance().post([&] {
    Result<ChildProcess> started = start_child(options);
    std::lock_guard lock(mutex);
    result.emplace(std::move(started));
    ready.notify_one();
  });
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return result.has_value(); });
  return std::move(*result);
}

Task<Result<ChildProcess>> spawn(SpawnOptions options) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Result<ChildProcess>)>(
      [executor](auto handler, SpawnOptions options) {
        auto pending = std::make_shared<decltype(handler)>(std::move(handler));
        auto work = std::make_shared<decltype(boost::asio::make_work_guard(executor))>(executor);
        // The job hands the handler and the work guard on, and keeps no
        // executor of its own: the spawner thread destroys the job after the
        // loop may have resumed the caller, ended and been destroyed, and
        // anything of the loop released then would touch a loop that is gone.
        Spawner::instance().post([pending = std::move(pending), work = std::move(work),
                                  options = std::move(options)]() mutable {
          auto result = std::make_shared<Result<ChildProcess>>(start_child(options));
          const auto& loop = work->get_executor();  // lives in the guard the handler takes
          boost::asio::post(loop, [pending = std::move(pending), work = std::move(work), result] {
            (*pending)(std::move(*result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(options));
}

ChildProcess ChildProcess::adopt(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out, UniqueFd err,
                                 UniqueFd terminal) {
  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = std::move(pidfd);
  child.stdin_ = std::move(in);
  child.stdout_ = std::move(out);
  child.stderr_ = std::move(err);
  child.terminal_ = std::move(terminal);
  return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::move(other.pidfd_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    terminal_ = std::move(other.terminal_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  if (!pidfd_) return;
  if (!exit_status()) kill_tree();
  Spawner::instance().reap(std::move(pidfd_));
}

std::optional<ExitStatus> ChildProcess::exit_status() {
  if (status_ || !pidfd_) return status_;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0)
    return std::nullopt;
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  status_ = status;
  return status_;
}

Task<std::optional<ExitStatus>> ChildProcess::wait() {
  if (auto status = exit_status()) co_return status;
  if (!pidfd_) co_return std::nullopt;
  if (!co_await wait_for_exit(watch())) co_return std::nullopt;
  co_return exit_status();
}

UniqueFd ChildProcess::watch() const {
  return UniqueFd(pidfd_ ? ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

Task<bool> wait_for_exit(UniqueFd pidfd) {
  if (!pidfd) co_return false;
  // The spawner thread polls the pidfd and writes to an eventfd that this
  // coroutine reads. A read is tried before it waits, so an end reported
  // before the wait began is not lost (a wait on the pidfd itself is
  // edge-triggered and would miss it), and if this side is gone first the
  // write goes nowhere.
  UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event) co_return false;
  auto notify = std::make_shared<UniqueFd>(::fcntl(event.get(), F_DUPFD_CLOEXEC, 0));
  Spawner::instance().watch_exit(std::move(pidfd), [notify] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(notify->get(), &one, sizeof one);
  });
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor ended(executor, event.release());
  std::uint64_t count = 0;
  auto [error, n] = co_await ended.async_read_some(boost::asio::buffer(&count, sizeof count),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !error && n == sizeof count;
}

void ChildProcess::kill_tree() {
  if (!pidfd_) return;
  kill_process_tree(pid_, pidfd_.get());
}

}  // namespace zelto::process
