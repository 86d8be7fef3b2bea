// The work `serve` starts before it accepts connections, one member per
// step in the order run_startup_steps keeps. The steps start the relay's
// sync, MCP server processes and the marketplace's fetches, so a test of
// that order and of a failing step records the steps instead.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::serve {

class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  virtual Status restore_sent_jobs() = 0;         // awaited
  virtual void close_stale_command_runs() = 0;    // started, not awaited
  virtual Status refresh_manifest() = 0;
  virtual Status start_mcp_servers() = 0;
  virtual Status start_catalog() = 0;
  virtual Status start_marketplace() = 0;
  virtual Status warm_login_shell() = 0;
  virtual Status start_sync_supervisor() = 0;
  virtual Status start_routine_ticker() = 0;
};

// The steps of `serve` for the App, their tasks on `executor`.
std::unique_ptr<StartupSteps> serve_startup_steps(std::shared_ptr<app::App> app,
                                                  boost::asio::any_io_executor executor);

// Runs the steps in order, the parent watcher (when there is one) after the
// marketplace; a step that fails is logged and does not end `serve`.
void run_startup_steps(StartupSteps& steps, const std::function<void()>& start_parent_watcher);

}  // namespace zelto::serve
