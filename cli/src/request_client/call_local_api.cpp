/*
 * Decides whether a command's request runs in a serve that is already listening or in this
 * process. Both entry points ask the serve first and pass its outcome to served_answer, which
 * yields either a final answer or nullopt, and only nullopt leads on to dispatch_here. They differ
 * in what follows a local run: call_local_api returns at once, while route_command_request first
 * lets a supervisor sync for a limited time.
 */
#include "cli/src/request_client/call_local_api.hpp"

#include <utility>
#include <variant>

#include "base/src/base/async/deadline.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/devices/sync/sync_socket.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::request_client {
namespace {

class NoSyncSupervisor final : public BriefSyncSupervisor {
 public:
  Task<void> run(std::shared_ptr<app::App>) override { co_return; }
};

class RelaySyncSupervisor final : public BriefSyncSupervisor {
 public:
  Task<void> run(std::shared_ptr<app::App> app) override { return sync::run_brief_sync_supervisor(std::move(app)); }
};

// What the serve said, or nullopt when this process must run the method.
std::optional<Result<LocalApiAnswer>> served_answer(ServeOutcome outcome, const app::App& app) {
  if (auto* result = std::get_if<ServedResult>(&outcome)) return LocalApiAnswer{std::move(result->value), true};
  if (auto* reply = std::get_if<ServeErrorReply>(&outcome)) return Result<LocalApiAnswer>(fail(reply->message));
  if (auto* broken = std::get_if<FailedExchange>(&outcome)) return Result<LocalApiAnswer>(fail(std::move(broken->error)));
  // Only NoServe gets this far, as the other three outcomes have returned above. The check must
  // come before the nullopt, because nullopt is what makes the callers run the method locally.
  if (app.serve_running) return Result<LocalApiAnswer>(fail(silent_serve_text(app)));
  return std::nullopt;
}

// Takes app and route by reference, so the caller's frame must outlive this task; both callers
// await it on the spot.
Task<Result<json::Value>> dispatch_here(const std::shared_ptr<app::App>& app, std::string method, json::Value params,
                                        const LocalApiRoute& route) {
  // The standard registry is built only when the route names none. It is kept in this coroutine's
  // frame so that the pointer stays valid across the await below.
  std::optional<local_api::MethodRegistry> standard;
  const local_api::MethodRegistry* methods = route.methods;
  if (methods == nullptr) methods = &standard.emplace(local_api::standard_methods());
  local_api::MethodCall call{app, std::move(params), std::move(method)};
  co_return co_await local_api::dispatch_api_request(*methods, std::move(call));
}

}  // namespace

BriefSyncSupervisor& no_sync_supervisor() {
  static NoSyncSupervisor supervisor;
  return supervisor;
}

BriefSyncSupervisor& relay_sync_supervisor() {
  static RelaySyncSupervisor supervisor;
  return supervisor;
}

Task<void> run_brief_sync(std::shared_ptr<app::App> app, BriefSyncSupervisor& supervisor) {
  try {
    // The task is made inside the try so that an exception thrown by run itself is dropped as
    // well.
    Task<void> sync = supervisor.run(std::move(app));
    co_await with_deadline(std::move(sync), brief_sync_limit);
  } catch (const std::exception&) {
    // The sync's outcome is dropped, a failure included.
  }
}

std::string silent_serve_text(const app::App& app) {
  return "A zelto serve is using " + app.home.string() + " but does not answer on port " + std::to_string(app.port) +
         ". Give this command the port that serve took, with --port N or ZELTO_PORT=N.";
}

Task<Result<LocalApiAnswer>> call_local_api(std::shared_ptr<app::App> app, std::string method, json::Value params,
                                            LocalApiRoute route) {
  // Method and params are copied here, not moved, because the local dispatch below still needs
  // them when no serve takes the request.
  ServeOutcome outcome = co_await request_running_serve(app->port, method, params, route.client);
  if (auto answer = served_answer(std::move(outcome), *app)) co_return std::move(*answer);
  auto local = co_await dispatch_here(app, std::move(method), std::move(params), route);
  if (!local) co_return fail(std::move(local).error());
  co_return LocalApiAnswer{std::move(*local), false};
}

Task<Result<json::Value>> route_command_request(std::shared_ptr<app::App> app, std::string method, json::Value params,
                                                BriefSyncSupervisor& supervisor, LocalApiRoute route) {
  ServeOutcome outcome = co_await request_running_serve(app->port, method, params, route.client);
  if (auto answer = served_answer(std::move(outcome), *app)) {
    if (!*answer) co_return fail(std::move(*answer).error());
    co_return std::move(answer->value().value);
  }
  // The result is held unchecked, error or value, until the sync has run.
  auto local = co_await dispatch_here(app, std::move(method), std::move(params), route);
  co_await run_brief_sync(app, supervisor);
  co_return local;
}

}  // namespace zelto::request_client
