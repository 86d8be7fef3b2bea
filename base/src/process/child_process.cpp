#include "base/src/process/child_process.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>

#include "base/src/base/async/blocking.hpp"
#include "base/src/process/guardian_link.hpp"
#include "base/src/process/read_rules_cache.hpp"
#include "base/src/process/spawner.hpp"

namespace zelto::process {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

constexpr std::string_view kKeeperGoneText = "the process guardian ended before the program started";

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
    // No CR before each LF: the output is read as text, where CR LF and LF
    // read the same, and the kernel's per-character path for that
    // translation makes a chatty command many times slower. Where nothing
    // else is asked of output processing (a new terminal asks nothing), it
    // is switched off whole: the bytes stay the same and the kernel no longer
    // looks at each one, a quarter faster again for a chatty command; a
    // program that turns processing back on still gets no CR.
    termios modes{};
    if (::tcgetattr(p.child_in.get(), &modes) == 0) {
      modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
      if ((modes.c_oflag & ~static_cast<tcflag_t>(OPOST)) == 0) modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(p.child_in.get(), TCSANOW, &modes);
    }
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

// A start sent to a keeper, waiting for the exec.
struct PendingStart {
  UniqueFd keeper;
  UniqueFd report;  // closes on the exec, or carries the errno of why there was none
  Plumbing plumbing;
};

// Sends the start with the child's descriptors; none when the keeper has
// gone (its guardian died meanwhile), so a new one may try again.
std::optional<Result<PendingStart>> send_start(const SpawnOptions& options, UniqueFd keeper,
                                               const ReadRules* read_rules) {
  auto plumbing = make_plumbing(options);
  if (!plumbing) return std::move(plumbing).error();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  PendingStart pending{std::move(keeper), UniqueFd(report[0]), std::move(*plumbing)};
  UniqueFd report_write(report[1]);
  Plumbing& p = pending.plumbing;

  StartRequest request;
  request.program = options.program;
  request.args = options.args;
  request.environment = options.environment.entries();
  request.working_dir = options.working_dir;
  request.terminal = options.terminal.has_value();
  request.confinement = options.confinement;
  request.descriptor_3 = options.descriptor_3;
  request.mounts_for_bubblewrap = options.mounts_for_bubblewrap;
  std::vector<int> passed{report_write.get(), p.child_in.get()};
  if (!options.terminal) {
    passed.push_back(p.child_out.get());
    passed.push_back(p.child_err.get());
  }
  if (read_rules != nullptr) {
    request.read_rules_late = read_rules->late;
    passed.push_back(read_rules->ruleset.get());
  }
  if (!write_frame(pending.keeper.get(), FrameKind::start, encode_start(request), passed)) return std::nullopt;
  p.child_in.reset();
  p.child_out.reset();
  p.child_err.reset();
  return pending;
}

// The child once the report pipe has said how the exec went (`child_error`
// when it failed); none when the keeper went before the exec. The pid was
// written before the exec, so it is there to read.
std::optional<Result<ChildProcess>> finish_start(PendingStart& pending, std::optional<int> child_error) {
  if (child_error) return fail(system_error_text(*child_error));
  FrameReader reports(kMaxReplyPayload);
  std::vector<Frame> frames = reports.read_available(pending.keeper.get());
  if (frames.empty() || frames.front().kind != FrameKind::started) return std::nullopt;
  const std::optional<std::int32_t> pid = decode_int(frames.front().payload);
  if (!pid) return fail(std::string(kKeeperGoneText));
  // A quick command may have ended already.
  frames.erase(frames.begin());
  Plumbing& p = pending.plumbing;
  ChildProcess child = ChildProcess::adopt(static_cast<pid_t>(*pid), std::move(pending.keeper),
                                           std::move(p.parent_in), std::move(p.parent_out),
                                           std::move(p.parent_err), std::move(p.master));
  child.take_reports(std::move(reports), frames);
  return child;
}

// Reads the report pipe to its end, blocking: the errno of a failed exec.
std::optional<int> read_report(const UniqueFd& report) {
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) return child_error;
  return std::nullopt;
}

// The same without blocking the calling thread.
Task<std::optional<int>> read_report_async(UniqueFd& report) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor pipe(executor, report.release());
  int child_error = 0;
  auto [error, n] = co_await boost::asio::async_read(pipe, boost::asio::buffer(&child_error, sizeof child_error),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!error && n == sizeof child_error) co_return child_error;
  co_return std::nullopt;
}

// The result of a job of the spawner thread, handed to the thread that
// waits for it. A mutex and condition rather than a future: the sanitizers
// see the hand-over through them.
template <class T>
class SpawnerResult {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    result_.emplace(std::move(value));
    ready_.notify_one();
  }
  // Blocks until the job is done.
  T take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> result_;
};

// Queues `job` on the spawner thread at once, so jobs keep the order of
// their calls.
template <class T>
std::shared_ptr<SpawnerResult<T>> post_to_spawner(std::function<T()> job) {
  auto result = std::make_shared<SpawnerResult<T>>();
  Spawner::instance().post([result, job = std::move(job)] { result->put(job()); });
  return result;
}

// Runs `job` on the spawner thread and resumes the caller with its result.
// A thread of the caller's blocking pool waits for it and resumes the
// caller: the loop joins that pool before it ends, whereas the spawner
// thread outlives every loop, and a wake-up it posted could still be inside
// the loop's scheduler when the resumed caller ends and the loop is
// destroyed.
template <class T>
Task<T> on_spawner_thread(std::function<T()> job) {
  std::shared_ptr<SpawnerResult<T>> result = post_to_spawner(std::move(job));
  auto wait = [result] { return result->take(); };
  Task<T> waiting = run_blocking(std::move(wait));
  co_return co_await std::move(waiting);
}

// Asks for the keeper in place of the one taken when the start is over.
struct NextKeeper {
  GuardianLink& guardian;
  ~NextKeeper() { guardian.ask_for_next(); }
};

// Read rules for a confined start, built ahead or kept from an earlier
// one; none for any other start. Blocking.
std::shared_ptr<const ReadRules> read_rules_for(const SpawnOptions& options) {
  if (!options.confinement) return nullptr;
  return Spawner::instance().read_rules().rules_for(*options.confinement);
}

// Runs on the spawner thread.
Result<ChildProcess> start_child(const SpawnOptions& options, GuardianLink& guardian) {
  const std::shared_ptr<const ReadRules> read_rules = read_rules_for(options);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<UniqueFd> keeper = guardian.take_keeper();
    if (!keeper) return std::move(keeper).error();
    const NextKeeper next{guardian};
    std::optional<Result<PendingStart>> pending = send_start(options, std::move(*keeper), read_rules.get());
    if (pending && !*pending) return std::move(*pending).error();
    if (pending) {
      std::optional<int> child_error = read_report((**pending).report);
      if (auto started = finish_start(**pending, child_error)) return std::move(*started);
    }
    guardian.forget_if_gone();
  }
  return fail(std::string(kKeeperGoneText));
}

}  // namespace

Result<ChildProcess> spawn_blocking(const SpawnOptions& options) {
  std::function<Result<ChildProcess>()> start = [&] { return start_child(options, Spawner::instance().guardian()); };
  return post_to_spawner(std::move(start))->take();
}

// The start runs on the calling thread with a keeper the guardian has
// ready, waiting for the exec without blocking; the spawner thread steps in
// only when none is ready (the first command, or a guardian to replace).
Task<Result<ChildProcess>> spawn(SpawnOptions options) {
  GuardianLink& guardian = Spawner::instance().guardian();
  std::shared_ptr<const ReadRules> read_rules;
  if (options.confinement) {
    // Only rules that must be built first go to the blocking pool.
    std::optional<std::shared_ptr<const ReadRules>> kept =
        Spawner::instance().read_rules().kept_for(*options.confinement);
    if (kept) {
      read_rules = std::move(*kept);
    } else {
      read_rules = co_await run_blocking([&options] { return read_rules_for(options); });
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<UniqueFd> keeper = fail(std::string(kKeeperGoneText));
    if (std::optional<UniqueFd> ready = guardian.take_ready_keeper()) {
      keeper = std::move(*ready);
    } else {
      std::function<Result<UniqueFd>()> take = [] { return Spawner::instance().guardian().take_keeper(); };
      keeper = co_await on_spawner_thread(std::move(take));
      if (!keeper) co_return std::move(keeper).error();
    }
    const NextKeeper next{guardian};
    std::optional<Result<PendingStart>> pending = send_start(options, std::move(*keeper), read_rules.get());
    if (pending && !*pending) co_return std::move(*pending).error();
    if (pending) {
      const std::optional<int> child_error = co_await read_report_async((**pending).report);
      if (auto started = finish_start(**pending, child_error)) co_return std::move(*started);
    }
    guardian.forget_if_gone();
  }
  co_return fail(std::string(kKeeperGoneText));
}

ChildProcess ChildProcess::adopt(pid_t pid, UniqueFd keeper, UniqueFd in, UniqueFd out, UniqueFd err,
                                 UniqueFd terminal) {
  ChildProcess child;
  child.pid_ = pid;
  child.keeper_ = std::move(keeper);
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
    keeper_ = std::move(other.keeper_);
    reports_ = std::move(other.reports_);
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
  // Nothing the program started outlives its handle, also after the program
  // itself has ended: the keeper ends what is left, then exits.
  kill_tree();
  keeper_.reset();
}

void ChildProcess::take_reports(FrameReader reports, const std::vector<Frame>& frames) {
  reports_ = std::move(reports);
  note(frames);
}

void ChildProcess::note(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames) {
    if (frame.kind != FrameKind::exited || status_) continue;
    if (const std::optional<ExitReport> report = decode_exit(frame.payload)) {
      ExitStatus status;
      if (report->signaled) {
        status.signal = report->value;
      } else {
        status.code = report->value;
      }
      status_ = status;
    }
  }
}

std::optional<ExitStatus> ChildProcess::exit_status() {
  if (status_ || !keeper_ || reports_.closed()) return status_;
  note(reports_.read_available(keeper_.get()));
  return status_;
}

bool ChildProcess::has_ended() { return exit_status() || !keeper_ || reports_.closed(); }

Task<std::optional<ExitStatus>> ChildProcess::wait() {
  for (;;) {
    if (has_ended()) co_return exit_status();
    UniqueFd watched = watch();
    const bool reported = co_await wait_for_exit(std::move(watched));
    if (!reported) co_return std::nullopt;
  }
}

UniqueFd ChildProcess::watch() const {
  return UniqueFd(keeper_ ? ::fcntl(keeper_.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

Task<bool> wait_for_exit(UniqueFd watched) {
  if (!watched) co_return false;
  // A peek: the report stays for exit_status() to read. It is tried before
  // it waits, so a report that came before the wait began is not lost.
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::local::stream_protocol::socket socket(executor);
  boost::system::error_code error;
  socket.assign(boost::asio::local::stream_protocol(), watched.release(), error);
  if (error) co_return false;
  char byte;
  auto [peek_error, n] = co_await socket.async_receive(boost::asio::buffer(&byte, 1),
                                                       boost::asio::socket_base::message_peek,
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
  // End of file counts: the keeper is gone, and so is what it held.
  co_return !peek_error || peek_error == boost::asio::error::eof;
}

void ChildProcess::kill_tree() {
  if (keeper_) write_frame(keeper_.get(), FrameKind::kill, {});
}

}  // namespace zelto::process
