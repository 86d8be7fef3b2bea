#include "runner/src/serve/quit_serve.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/src/base/log.hpp"
#include "base/src/base/quit_signals.hpp"
#include "runner/src/state/app/command_runs.hpp"

namespace zelto::cli {
namespace {

// The target of serve's other lines of its start and end.
constexpr std::string_view kLogTarget = "zelto::ws";

}  // namespace

void quit_serve(app::App& app) {
  // Every command card shows the stop before the process is gone.
  app::stop_command_sessions_on_quit(app);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

void quit_on_signals(boost::asio::any_io_executor executor, std::shared_ptr<app::App> app) {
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
      [signals, received, quit_signals, app = std::move(app)](const boost::system::error_code& error,
                                                              std::size_t size) {
        if (error || size != sizeof *received) return;
        // From here a second signal takes its default course: the process
        // ends at once.
        ::pthread_sigmask(SIG_UNBLOCK, &quit_signals, nullptr);
        const std::string name = std::string("SIG") + sigabbrev_np(static_cast<int>(received->ssi_signo));
        log::info(kLogTarget, "stopping on a signal", {{"signal", std::string_view(name)}});
        quit_serve(*app);
      });
}

}  // namespace zelto::cli
