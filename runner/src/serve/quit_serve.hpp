// How `serve` ends when it is asked to: every command session is stopped
// and its card written ("Stopped when Zelto quit"), then the process exits
// with 0, which releases the data folder's lock and ends, through their
// keepers, whatever the commands still had running.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

namespace zelto::app {
class App;
}

namespace zelto::cli {

[[noreturn]] void quit_serve(app::App& app);

// On the first SIGINT, SIGTERM or SIGHUP, logs the signal and quits serve;
// a second one during the quit ends the process at once, by that signal.
void quit_on_signals(boost::asio::any_io_executor executor, std::shared_ptr<app::App> app);

}  // namespace zelto::cli
