#include "runner/src/serve/quit_serve.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/src/base/log.hpp"
#include "runner/src/app/command_runs.hpp"

namespace zelto::cli {
namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};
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
  auto signals = std::make_shared<boost::asio::signal_set>(executor);
  for (int signal : kQuitSignals) signals->add(signal);
  signals->async_wait([signals, app = std::move(app)](const boost::system::error_code& error, int signal) {
    if (error) return;
    // From here a second signal takes its default course: the process ends
    // at once.
    signals->clear();
    for (int quit_signal : kQuitSignals) ::signal(quit_signal, SIG_DFL);
    const std::string name = std::string("SIG") + sigabbrev_np(signal);
    log::info(kLogTarget, "stopping on a signal", {{"signal", std::string_view(name)}});
    quit_serve(*app);
  });
}

}  // namespace zelto::cli
