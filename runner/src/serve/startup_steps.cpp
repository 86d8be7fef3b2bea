#include "runner/src/serve/startup_steps.hpp"

#include "agent/src/tools/login_shell.hpp"
#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/api/device_requests/device_requests.hpp"
#include "runner/src/bots/routines/routine_check_run.hpp"
#include "runner/src/bots/routines/routine_ticker.hpp"
#include "runner/src/devices/sync/sync_socket.hpp"
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/plugins/mcp/mcp_json_servers_start.hpp"
#include "runner/src/plugins/mcp/mcp_registry.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/command_runs/stale_command_runs.hpp"
#include "runner/src/state/jobs/remote_jobs.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::serve {
namespace {

class ServeStartupSteps final : public StartupSteps {
 public:
  ServeStartupSteps(std::shared_ptr<app::App> app, boost::asio::any_io_executor executor)
      : app_(std::move(app)), executor_(std::move(executor)) {}

  // Jobs sent to other Runners before the last quit wait for their results
  // again, the waits in place before the sync or a connection could bring
  // one.
  Status restore_sent_jobs() override {
    jobs::restore_sent_jobs(app_, executor_);
    return ok_status();
  }

  // The installed plugins' manifests follow the marketplace's index, which
  // is configured only in start_marketplace: they are refreshed there.
  Status refresh_manifest() override { return ok_status(); }

  // The mcp.json servers without a tool list yet connect in the
  // background, so bots see their tools; so do the plugins installed or
  // set up from now on.
  Status start_mcp_servers() override {
    mcp::run_catalog_fetches_on(plugin_host::mcp_host(*app_), app_, executor_);
    mcp::start_mcp_json_servers(app_, executor_);
    return ok_status();
  }

  // The login shell is looked up now, in the background, so the first bash
  // session and the first stdio MCP server do not wait for it.
  Status warm_login_shell() override {
    spawn_detached(executor_, tools::warm_login_shell());
    return ok_status();
  }

  Status start_catalog() override {
    plugin_host::catalog_source(*app_).configure(app::environment(*app_));
    marketplace::spawn_catalog_refresh(executor_, app_);
    return ok_status();
  }

  // Installed plugins follow the index in force before any refresh.
  Status start_marketplace() override {
    plugin_host::marketplace_source(*app_).configure(app::environment(*app_));
    const marketplace::SharedIndex index = marketplace::current_marketplace_index(*app_);
    (void)plugin_host::plugins_service(*app_).refresh_installed_manifests(index->plugins);
    marketplace::spawn_marketplace_refresh(executor_, app_);
    return ok_status();
  }

  // One socket to the relay for the life of the process.
  Status start_sync_supervisor() override {
    auto parts = std::make_shared<sync::SyncSocketParts>();
    parts->requests = std::make_shared<device_requests::DeviceRequests>();
    parts->catch_up_from_start = true;
    spawn_detached(executor_, sync::run_sync_supervisor(app_, sync::sync_supervisor_parts(std::move(parts))));
    return ok_status();
  }

  // The check runs the way a turn runs a routine's check.
  Status start_routine_ticker() override {
    routines::RoutineCheck check = [](app::App& app, const roster::Routine& routine, CancellationToken cancel) {
      return routines::run_routine_check(app, routine, std::move(cancel));
    };
    spawn_detached(executor_, routines::tick_routines(app_, std::move(check)));
    return ok_status();
  }

  // The scan reads the whole store, so it runs beside the rest of serve.
  void close_stale_command_runs() override {
    spawn_detached(executor_, [](std::shared_ptr<app::App> app) -> Task<void> {
      // Named first: g++ 12 destroys a lambda temporary of a co_await
      // expression twice, which would drop the App's count twice.
      auto close_runs = [app] {
        command_runs::close_stale_command_runs(*app);
        jobs::fail_replies_left_streaming(*app);
      };
      co_await run_blocking(std::move(close_runs));
    }(app_));
  }

 private:
  std::shared_ptr<app::App> app_;
  boost::asio::any_io_executor executor_;
};

void logged(std::string_view step, const Status& status) {
  if (!status.ok()) log::warn("zelto::serve", "a start-up step failed", {{"step", step}, {"error", status.error()}});
}

}  // namespace

std::unique_ptr<StartupSteps> serve_startup_steps(std::shared_ptr<app::App> app,
                                                  boost::asio::any_io_executor executor) {
  return std::make_unique<ServeStartupSteps>(std::move(app), std::move(executor));
}

void run_startup_steps(StartupSteps& steps, const std::function<void()>& start_parent_watcher) {
  logged("restore sent jobs", steps.restore_sent_jobs());
  steps.close_stale_command_runs();
  logged("refresh manifest", steps.refresh_manifest());
  logged("mcp servers", steps.start_mcp_servers());
  logged("catalog", steps.start_catalog());
  logged("marketplace", steps.start_marketplace());
  if (start_parent_watcher) start_parent_watcher();
  logged("login shell", steps.warm_login_shell());
  logged("sync supervisor", steps.start_sync_supervisor());
  logged("routine ticker", steps.start_routine_ticker());
}

}  // namespace zelto::serve
