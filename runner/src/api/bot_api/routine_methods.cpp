/*
 * Serves the routines methods of the local API by turning JSON parameters into calls on
 * RoutineServices and the roster. A handler stops at its first failed read or call and returns
 * that error, so later steps do not run. Creating and updating answer with the routine's view,
 * built from the record the last successful step returned. Work that changes the store is sent to
 * the blocking pool by one shared wrapper, while a run is awaited directly as a coroutine. The
 * services are passed by reference, so the registered handlers keep them alive for the length of a
 * call.
 */
#include "runner/src/api/bot_api/routine_methods.hpp"

#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::bot_api {
namespace {

using api_params::find_param;
using api_params::optional_string_param;
using api_params::require_string_param;

// A raw string member: any JSON string, the empty one included.
std::optional<std::string> raw_string_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  // A missing member and one of another type both come back as nullopt, so a caller that must tell
  // them apart has to look at the member itself.
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

json::Value routine_answer(app::App& app, const roster::Routine& routine) {
  json::Object answer;
  answer.set("routine", roster::routine_view(app, routine));
  return json::Value(std::move(answer));
}

}  // namespace

Result<json::Value> routines_create(app::App& app, const json::Value& params, routines::RoutineServices& services) {
  routines::NewRoutine routine;
  routine.bot_id = ZELTO_TRY(require_string_param(params, "bot_id"));
  routine.name = ZELTO_TRY(require_string_param(params, "name"));
  routine.schedule = ZELTO_TRY(require_string_param(params, "schedule"));
  routine.prompt = raw_string_param(params, "prompt").value_or("");
  const json::Value* enabled = find_param(params, "enabled");
  // Only a literal false turns the new routine off. A missing member, null, 0 or the string
  // "false" all leave it enabled.
  routine.enabled = !(enabled != nullptr && enabled->is_bool() && !enabled->as_bool());
  const roster::Routine created = ZELTO_TRY(services.create_routine(app, routine));
  return routine_answer(app, created);
}

Result<json::Value> routines_update(app::App& app, const json::Value& params, routines::RoutineServices& services) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  // Looked up before anything changes, so an unknown id fails without an edit. It also supplies
  // the answer when the call holds neither an edit nor a switch.
  auto routine = roster::find_routine(app, id);
  if (!routine) return fail(std::string(roster::unknown_routine_text));
  // Presence decides here, not type: {"prompt": 5} still calls edit_routine, but with
  // change.prompt unset, while {"prompt": ""} passes on an empty prompt.
  const bool edits = find_param(params, "name") != nullptr || find_param(params, "schedule") != nullptr ||
                     find_param(params, "prompt") != nullptr;
  if (edits) {
    routines::RoutineChange change;
    change.name = optional_string_param(params, "name");
    change.schedule = optional_string_param(params, "schedule");
    change.prompt = raw_string_param(params, "prompt");
    routine = ZELTO_TRY(services.edit_routine(app, id, change));
  }
  // A value that is not a boolean is ignored rather than refused. The switch comes after the edit,
  // so a refused edit returns before the routine is turned on or off.
  if (const json::Value* enabled = find_param(params, "enabled"); enabled != nullptr && enabled->is_bool()) {
    routine = ZELTO_TRY(roster::set_routine_enabled(app, id, enabled->as_bool(), roster::RoutineWriter{}));
  }
  return routine_answer(app, *routine);
}

Result<json::Value> routines_delete(app::App& app, const json::Value& params, routines::RoutineServices& services) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  ZELTO_TRY_STATUS(services.delete_routine_for_request(app, id));
  return json::Value();
}

// The App and params are taken by value so that the coroutine's frame owns them while it is
// suspended; `services` is only borrowed and must outlive the task.
Task<Result<json::Value>> routines_run(std::shared_ptr<app::App> app, json::Value params, routines::RoutineServices& services) {
  ZELTO_CO_TRY(std::string id, require_string_param(params, "id"));
  const Status started = co_await services.run_routine_now(std::move(app), std::move(id));
  if (!started.ok()) co_return fail(started.error());
  co_return json::Value();
}

Result<json::Value> routines_describe(app::App& app, const json::Value& params) {
  const std::string text = ZELTO_TRY(require_string_param(params, "schedule"));
  return routines::preview_schedule(app, text);
}

std::vector<local_api::MethodEntry> routine_methods(std::shared_ptr<routines::RoutineServices> services) {
  using Services = std::shared_ptr<routines::RoutineServices>;
  using Change = Result<json::Value> (*)(app::App&, const json::Value&, routines::RoutineServices&);
  // Each handler holds a copy of the services until it has finished; the
  // store work runs on the blocking pool and borrows the handler's frame,
  // which waits for it.
  const auto changing = [&services](Change change) -> local_api::MethodHandler {
    return [change, services](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      // A lambda's captures live in the closure object, not in the coroutine's frame, so the copy
      // has to be a local to last across the co_await.
      const Services own = services;
      co_return co_await run_blocking([&] { return change(*call.app, call.params, *own); });
    };
  };
  return {
      {"routines.create", changing(routines_create)},
      {"routines.update", changing(routines_update)},
      {"routines.delete", changing(routines_delete)},
      {"routines.run",
       [services](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
         const Services own = services;
         co_return co_await routines_run(std::move(call.app), std::move(call.params), *own);
       }},
      {"routines.describe", local_api::blocking_method(routines_describe)},
  };
}

}  // namespace zelto::bot_api
