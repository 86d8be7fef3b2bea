// The job dispatcher a turn gives its runner tools: each job handed to it is
// dispatched (here or to the teammate's Runner) by a task of its own on the
// executor, so the tool that hands it over never waits for it.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "runner/src/state/records/roster/job.hpp"

namespace zelto::app {
class App;
}

namespace zelto::runner_tools {

std::function<void(roster::Job)> background_job_dispatcher(std::shared_ptr<app::App> app,
                                                           boost::asio::any_io_executor executor);

}  // namespace zelto::runner_tools
