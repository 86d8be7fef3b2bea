#include "runner/src/serve/quit_serve.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/quit_signals.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/event_loops.hpp"
#include "base/src/base/async/spawn.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"

namespace zelto::serve {
namespace {

// The target of serve's other lines of its start and end.
constexpr std::string_view kLogTarget = "zelto::ws";

// Waits in steps until `done` holds or `limit` has passed.
template <class Done>
Task<void> wait_until(Done done, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds step{10};
  for (auto waited = step; !done() && waited <= limit; waited += step) co_await sleep_for(step);
}

}  // namespace

Task<void> quit_serve(std::shared_ptr<app::App> app, OpenConnections open_connections) {
  // No turn starts from here. Command sessions stop first, so that a turn's
  // own stop of its commands cannot name another reason on their cards.
  app->jobs.quitting = true;
  co_await run_blocking([&] { command_runs::stop_command_sessions_on_quit(*app); });
  // Each turn ends as a stop does and stores its reply so far, failed with
  // the quit's text; the clients get that before their close.
  if (jobs::cancel_turns_on_quit(*app)) co_await wait_until([&] { return !jobs::turns_run_here(*app); }, kQuitTurnWait);
  // The last event: each client gets its close (going away) after every
  // event before it, and the quit waits a little for them to answer.
  app->events.send(roster::SharedEvent{});
  co_await wait_until([&] { return !open_connections || open_connections->load() == 0; }, kQuitCloseWait);
  // From here nothing waits, and no loop of the runtime starts another
  // handler, so no turn runs again, not even one that the stop below wakes
  // on another loop: the replies written stopped, the jobs finished and the command
  // cards written stay so.
  stop_event_loops(co_await boost::asio::this_coro::executor);
  // The last writes go to the store from a thread of their own, which this
  // stopped worker waits for: nothing else runs meanwhile.
  std::jthread([&] {
    jobs::stop_turns_on_quit(*app);
    command_runs::stop_command_sessions_on_quit(*app);
  }).join();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

void quit_on_signals(boost::asio::any_io_executor executor, std::shared_ptr<app::App> app,
                     OpenConnections open_connections) {
  // The signals are read from a descriptor, not caught: every other thread
  // of the program blocks them from its start, and this one does from here,
  // so they wait for the read whatever the threads are doing (a handler
  // would need a thread to land on, and a sanitizer's deferred delivery
  // could drop one that landed as a thread began).
  const sigset_t quit_signals = quit_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
  const int descriptor = ::signalfd(-1, &quit_signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (descriptor < 0) {
    throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()));
  }
  auto signals = std::make_shared<boost::asio::posix::stream_descriptor>(executor, descriptor);
  auto received = std::make_shared<signalfd_siginfo>();
  signals->async_read_some(
      boost::asio::buffer(received.get(), sizeof *received),
      [signals, received, quit_signals, app = std::move(app), open_connections = std::move(open_connections)](const boost::system::error_code& error,
                                                              std::size_t size) {
        if (error || size != sizeof *received) return;
        // From here a second signal takes its default course: the process
        // ends at once.
        ::pthread_sigmask(SIG_UNBLOCK, &quit_signals, nullptr);
        const std::string name = std::string("SIG") + sigabbrev_np(static_cast<int>(received->ssi_signo));
        log::info(kLogTarget, "stopping on a signal", {{"signal", std::string_view(name)}});
        spawn_detached(signals->get_executor(), quit_serve(app, open_connections));
      });
}

}  // namespace zelto::serve
