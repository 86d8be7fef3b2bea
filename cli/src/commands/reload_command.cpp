/*
 * Asks for a reload of a marketplace index or model catalog through the local API and words the
 * result for the user. A `ReloadTarget` supplies the method name, the label and the function that
 * configures the source. Before the call, the route's method table is replaced by one that runs
 * this function ahead of the target's method. The reply's "changed" flag and whether a serve
 * answered then choose among three messages.
 */
#include "cli/src/commands/reload_command.hpp"

#include "agent/src/providers/json_members.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"

namespace zelto::commands {
namespace {

void configure_marketplace_fetch(app::App& app) { plugin_host::marketplace_source(app).configure(app::environment(app)); }
void configure_catalog_fetch(app::App& app) { plugin_host::catalog_source(app).configure(app::environment(app)); }

// The methods of `route`, with the target's method configuring the source
// before it runs; a serve is asked first, so this runs only here.
local_api::MethodRegistry configuring_methods(const request_client::LocalApiRoute& route, const ReloadTarget& target) {
  // Shared ownership lets the handler below keep the unwrapped table for as long as it exists,
  // beyond the return of this function.
  auto inner = std::make_shared<const local_api::MethodRegistry>(route.methods ? *route.methods
                                                                                : local_api::standard_methods());
  local_api::MethodRegistry methods = *inner;
  methods.add(target.method, [inner, configure = target.configure](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
    if (configure != nullptr) configure(*call.app);
    // Dispatches to `inner`, not to the table being returned: there the same method name would
    // lead back to this handler without end.
    co_return co_await local_api::dispatch_api_request(*inner, std::move(call));
  });
  return methods;
}

}  // namespace

ReloadTarget marketplace_reload_target() { return {"marketplace.reload", "marketplace", configure_marketplace_fetch}; }
ReloadTarget catalog_reload_target() { return {"models.reload", "model catalog", configure_catalog_fetch}; }

Task<Status> run_reload_command(std::shared_ptr<app::App> app, ReloadTarget target, CommandIo& io) {
  // The route stores only a pointer to this table, so it has to live in the coroutine frame until
  // the awaited call is done.
  const local_api::MethodRegistry methods = configuring_methods(io.route, target);
  request_client::LocalApiRoute route = io.route;
  route.methods = &methods;
  Task<Result<request_client::LocalApiAnswer>> call =
      request_client::call_local_api(app, target.method, json::Value(json::Object{}), route);
  ZELTO_CO_TRY(request_client::LocalApiAnswer answer, co_await std::move(call));

  const std::string updated = agent::string_or_empty(answer.value, "updated");
  const json::Value* changed = answer.value.find("changed");
  // A missing or non-boolean "changed" counts as unchanged and leads to the "is the latest"
  // message.
  const bool is_changed = changed != nullptr && changed->is_bool() && changed->as_bool();
  if (is_changed && answer.served) {
    io.out("zelto serve now uses the " + target.label + " of " + updated + ".\n");
  } else if (is_changed) {
    io.out("Saved the " + target.label + " of " + updated + "; zelto serve uses it when it starts.\n");
  } else {
    io.out("The " + target.label + " of " + updated + " is the latest.\n");
  }
  co_return ok_status();
}

}  // namespace zelto::commands
