/*
 * Makes a callback that starts each job's dispatch as a detached task on the executor.
 */
#include "runner/src/bots/runner_tools/job_dispatcher.hpp"

#include <utility>

#include "base/src/base/async/spawn.hpp"
#include "runner/src/state/jobs/jobs.hpp"

namespace zelto::runner_tools {

std::function<void(roster::Job)> background_job_dispatcher(std::shared_ptr<app::App> app,
                                                           boost::asio::any_io_executor executor) {
  // The closure owns a share of the app, keeping it alive while the callback exists.
  return [app = std::move(app), executor = std::move(executor)](roster::Job job) {
    spawn_detached(executor, jobs::dispatch_job(app, std::move(job)));
  };
}

}  // namespace zelto::runner_tools
