#include "agent/src/tools/bash_session_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <vector>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/reading_thread.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/random.hpp"
#include "base/src/process/child_process.hpp"

namespace zelto::tools {
namespace {

// A terminal hands over what its line discipline holds, some 4 to 8 KiB
// per read however much is asked: the reader gathers what is waiting, up
// to this much, before the session takes it, so a chatty command's output
// goes in by the batch, not by the read.
constexpr std::size_t kReadSize = 65536;
constexpr int kReadsPerWake = 16;
// How long the output may still take to drain after the shell exits while
// something else keeps the terminal open.
constexpr Clock::Duration kDrainGrace = std::chrono::milliseconds(250);

// Copies the terminal's output into the session until the terminal closes
// (the read fails with EIO once no process holds its other side). It runs on
// the runtime's reading thread, which the kernel wakes itself at each chunk.
Task<void> read_terminal(std::weak_ptr<BashSession> weak, process::UniqueFd master, Notify drained) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor terminal(executor, master.release());
  std::vector<char> buffer(kReadSize);
  for (;;) {
    auto [error, n] =
        co_await terminal.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
    // What else is waiting is read at once (the descriptor is non-blocking
    // now), a bounded number of times so other terminals get their turn; the
    // end of the terminal shows again at the next wait.
    for (int more = 0; !error && more < kReadsPerWake && n < buffer.size(); ++more) {
      const ssize_t got = ::read(terminal.native_handle(), buffer.data() + n, buffer.size() - n);
      if (got <= 0) break;
      n += static_cast<std::size_t>(got);
    }
    if (n > 0) {
      auto session = weak.lock();
      if (!session) break;
      session->add_output(std::string_view(buffer.data(), n));
    }
    if (error) break;
  }
  drained.wake();
}

// Waits for the shell to end; false when the session was released first.
Task<bool> shell_ended(std::weak_ptr<BashSession> weak) {
  for (;;) {
    process::UniqueFd watched;
    if (auto session = weak.lock()) {
      if (session->child()->has_ended()) co_return true;
      watched = session->child()->watch();
    } else {
      co_return false;
    }
    const bool reported = co_await process::wait_for_exit(std::move(watched));
    if (!reported) co_return false;
  }
}

// Sets the outcome when the shell ends, or stops the session when its
// time-out passes; ends early when the session is stopped or released.
// Once the shell has ended, so has the card: what the command left running
// is killed with it.
Task<void> watch_session(std::weak_ptr<BashSession> weak, Notify drained, std::optional<Clock::TimePoint> deadline,
                         std::optional<double> timeout_seconds, CancellationToken stopped, Clock& clock) {
  std::size_t ended;
  if (deadline) {
    ended = (co_await race(shell_ended(weak), stopped.cancelled(), clock.sleep_until(*deadline))).index();
  } else {
    ended = (co_await race(shell_ended(weak), stopped.cancelled())).index();
  }
  if (ended == 1) co_return;
  if (ended == 2) {
    if (auto session = weak.lock()) {
      stop_bash_session(*session, "Command timed out after " + seconds_text(*timeout_seconds) + " seconds");
    }
    co_return;
  }
  co_await race(drained.wait_unless(0), clock.sleep_until(clock.now() + kDrainGrace));
  auto session = weak.lock();
  if (!session) co_return;
  std::optional<process::ExitStatus> status = session->child()->exit_status();
  if (status && status->code) {
    session->set_outcome(agent::CommandExited{*status->code});
  } else if (status && status->signal) {
    session->set_outcome(agent::CommandSignaled{*status->signal});
  } else {
    session->set_outcome(agent::CommandStopped{"Command terminated without an exit code"});
  }
  session->child()->kill_tree();
}

}  // namespace

std::string new_session_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = random_array<4>();
  std::string id;
  for (std::uint8_t byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

std::optional<Clock::Duration> timeout_duration(double seconds, Clock::TimePoint now) {
  const double room = std::chrono::duration<double>(Clock::TimePoint::max() - now).count();
  if (!(seconds < room)) return std::nullopt;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

Task<Result<std::shared_ptr<BashSession>>> start_bash_session(SessionStart start) {
  auto executor = co_await boost::asio::this_coro::executor;
  Clock& clock = clock_of(executor);

  process::SpawnOptions options;
  options.program = start.shell;
  options.args.emplace_back("-c");
  options.args.push_back(start.command);
  options.environment = std::move(start.environment);
  options.environment.set("TERM", "dumb");
  options.environment.set_default("PAGER", "cat");
  options.environment.set_default("GIT_PAGER", "cat");
  options.working_dir = std::move(start.working_dir);
  options.terminal = process::TerminalSize{120, 40};
  Result<process::ChildProcess> child = fail(std::string());
  if (start.confined) {
    child = co_await spawn_confined(std::move(options), *start.confined);
  } else {
    child = co_await process::spawn(std::move(options));
  }
  if (!child) co_return std::move(child).error();

  process::UniqueFd master(::fcntl(child->terminal().get(), F_DUPFD_CLOEXEC, 0));
  const auto pid = static_cast<std::uint32_t>(child->pid());
  auto session = std::make_shared<BashSession>(
      BashSession::Options{std::move(start.id), std::move(start.command), &clock, pid, kSessionRingCapacity},
      std::move(*child));

  std::optional<Clock::TimePoint> deadline;
  if (start.timeout_seconds) {
    if (auto limit = timeout_duration(*start.timeout_seconds, session->started_at())) {
      deadline = session->started_at() + *limit;
    }
  }
  Notify drained;
  spawn_detached(reading_thread_executor(boost::asio::query(executor, boost::asio::execution::context)),
                 read_terminal(session, std::move(master), drained));
  spawn_detached(executor,
                 watch_session(session, drained, deadline, start.timeout_seconds, session->cancel_token(), clock));
  co_return session;
}

}  // namespace zelto::tools
