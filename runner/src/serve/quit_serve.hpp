// How `serve` ends when it is asked to: every command session is stopped
// and its card written; every running turn ends as a stop does, its reply
// so far stored failed with "Stopped when Zelto quit" and its job finished;
// every local API client gets those events and then a close frame (going
// away); then the process exits
// with 0, which releases the data folder's lock and ends, through their
// keepers, whatever the commands still had running.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::serve {

// How long the quit waits for the running turns to end after their cancel.
inline constexpr std::chrono::milliseconds kQuitTurnWait{1000};
// How long the quit waits for the clients to answer their close.
inline constexpr std::chrono::milliseconds kQuitCloseWait{1000};

// The count of the local API's open WebSocket connections; may be null.
using OpenConnections = std::shared_ptr<const std::atomic<std::uint32_t>>;

// Never returns: the process ends inside it.
Task<void> quit_serve(std::shared_ptr<app::App> app, OpenConnections open_connections);

// On the first SIGINT, SIGTERM or SIGHUP, logs the signal and quits serve;
// a second one during the quit ends the process at once, by that signal.
void quit_on_signals(boost::asio::any_io_executor executor, std::shared_ptr<app::App> app,
                     OpenConnections open_connections);

}  // namespace zelto::serve
