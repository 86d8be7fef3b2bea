// Where a one-shot command's local API request runs: the running serve
// first, this process's own dispatcher when no serve takes it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "cli/src/request_client/request_running_serve.hpp"

namespace zelto::app {
class App;
}
namespace zelto::local_api {
class MethodRegistry;
}

namespace zelto::request_client {

// The relay sync a one-shot runs briefly before it exits.
class BriefSyncSupervisor {
 public:
  virtual ~BriefSyncSupervisor() = default;
  virtual Task<void> run(std::shared_ptr<app::App> app) = 0;
};
// Syncs nothing: where a caller gave no supervisor.
BriefSyncSupervisor& no_sync_supervisor();
// The relay sync of this process (the sync supervisor until its first
// completed work pass, or at once when there is nothing to connect with).
BriefSyncSupervisor& relay_sync_supervisor();

inline constexpr auto brief_sync_limit = std::chrono::seconds(8);

// Runs the supervisor for at most brief_sync_limit from now, on the calling
// task's clock, then cancels it; its outcome is dropped. Never fails.
Task<void> run_brief_sync(std::shared_ptr<app::App> app, BriefSyncSupervisor& supervisor);

// What a request needs beside its method and params.
struct LocalApiRoute {
  const local_api::MethodRegistry* methods = nullptr;  // standard_methods() when null
  ServeClientOptions client;
};

struct LocalApiAnswer {
  json::Value value;
  bool served = false;  // a serve answered; false when this process ran it
};

// "A zelto serve is using {home} but does not answer on port {port}. Give
// this command that serve's --port."
std::string silent_serve_text(const app::App& app);

// The serve on the App's port when one answers, else the dispatcher here;
// an error reply or a broken exchange is the error. With no serve while
// the App was opened beside a running serve, fails with silent_serve_text
// instead of changing the folder behind that serve.
Task<Result<LocalApiAnswer>> call_local_api(std::shared_ptr<app::App> app, std::string method,
                                            json::Value params, LocalApiRoute route = {});

// The same choice for the commands that sync what they changed: a local run
// is followed by run_brief_sync before its answer is taken, so a failing
// method still syncs; a served answer never syncs.
Task<Result<json::Value>> route_command_request(std::shared_ptr<app::App> app, std::string method,
                                                json::Value params, BriefSyncSupervisor& supervisor,
                                                LocalApiRoute route = {});

}  // namespace zelto::request_client
