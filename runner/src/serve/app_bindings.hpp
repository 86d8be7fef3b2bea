// This build's implementation of each of the App's services: what every
// command, `serve` and the benchmarks open the App with, and what tests
// complete their fakes with.
#pragma once

#include <filesystem>
#include <memory>

#include "base/src/base/result.hpp"
#include "runner/src/state/app/open_app.hpp"

namespace zelto::serve {

// Puts this build's binding into every member of `options.services` left
// empty, for the data folder `home`, and completes `options.environment`
// first so that the bindings read the variables the App will. The relay
// client's HTTP client is built here, and its failure is returned; the
// clock (the system clock when none is set) gives the relay token's times
// and the MCP host's wall time.
Status bind_app_services(app::AppOptions& options, const std::filesystem::path& home);

// bind_app_services, then open_app.
Result<std::shared_ptr<app::App>> open_bound_app(const data_folder::HomeAndPort& paths, app::AppOptions options = {});

}  // namespace zelto::serve
